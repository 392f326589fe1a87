/*
 * Constructs the value classes, and fills each null slot of a list with a plain Value of empty
 * type, so walkers can dereference elements unchecked.
 */
#include <vernalo/Value.hpp>

#include <utility>

namespace vernalo {

Value::Value(std::string type) : type_(std::move(type)) {}
Value::~Value() = default;

ListValue::ListValue(std::vector<std::shared_ptr<Value>> value) : Value(std::string(kClassName)) {
  setValue(std::move(value));
}

// Nulls are replaced in the by-value argument before it is moved in: {a, null} is held as two
// elements, never one.
void ListValue::setValue(std::vector<std::shared_ptr<Value>> value) {
  for (auto& element : value) {
    if (!element) element = std::make_shared<Value>(std::string());
  }
  value_ = std::move(value);
}

ParameterListValue::ParameterListValue(std::vector<EventParameter> value)
    : Value(std::string(kClassName)), value_(std::move(value)) {}

}  // namespace vernalo
