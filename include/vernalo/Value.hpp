#pragma once
// The typed value of an event parameter: a plain `Value` (a bare type tag) and its six concrete
// classes. Values are reference objects shared through std::shared_ptr: a parameter, a list and a
// catalogue event hold the caller's value objects themselves, never copies. They carry no lock; the
// framework takes a deep copy when an event is handed over for logging, so a host that changes a
// value later cannot race with the thread that encodes it.
//
// Wire forms (members in this order):
//   plain Value                    {"type": tag}
//   String/Double/Boolean/Long     {"value": string|number|bool|integer, "type": tag}
//   ListValue                      {"type": "ListValue", "value": [value objects]}
//   ParameterListValue             {"type": "ParameterListValue", "value": [parameter objects]}
// Reading one picks the class by its "type"; any other tag gives a plain Value carrying it. A value
// read by its own class, or copied, keeps the tag it had even when that names another class.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <vernalo/EventParameter.hpp>
#include <vernalo/Export.hpp>

namespace vernalo {

class VERNALO_EXPORT Value {
 public:
  static constexpr std::string_view kClassName = "Value";

  // A plain value carrying `type` as its tag (any text).
  explicit Value(std::string type);
  virtual ~Value();
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // The type tag: the concrete class's name for the six classes, unless read or copied with
  // another.
  const std::string& type() const noexcept { return type_; }

  // The unqualified name of the object's class ("StringValue", …, "Value"), whatever its tag says.
  virtual std::string_view className() const noexcept { return kClassName; }

 private:
  template <class>
  friend struct WireForm;  // keeps a tag as read or copied

  std::string type_;
};

// The body of the four scalar classes: one value of type T. `Self` is the class itself; its
// kClassName is both its className() and the tag a new object starts with.
template <class Self, class T>
class VERNALO_EXPORT ScalarValue : public Value {
 public:
  const T& value() const noexcept { return value_; }
  void setValue(T value) noexcept(std::is_nothrow_move_assignable_v<T>) {
    value_ = std::move(value);
  }
  std::string_view className() const noexcept override { return Self::kClassName; }

 protected:
  explicit ScalarValue(T value) : Value(std::string(Self::kClassName)), value_(std::move(value)) {}

 private:
  T value_;
};

// "value" is a string.
class VERNALO_EXPORT StringValue final : public ScalarValue<StringValue, std::string> {
 public:
  static constexpr std::string_view kClassName = "StringValue";
  explicit StringValue(std::string value) : ScalarValue(std::move(value)) {}
};

// "value" is any number; a non-finite one cannot be written.
class VERNALO_EXPORT DoubleValue final : public ScalarValue<DoubleValue, double> {
 public:
  static constexpr std::string_view kClassName = "DoubleValue";
  explicit DoubleValue(double value) : ScalarValue(value) {}
};

// "value" is true or false.
class VERNALO_EXPORT BooleanValue final : public ScalarValue<BooleanValue, bool> {
 public:
  static constexpr std::string_view kClassName = "BooleanValue";
  explicit BooleanValue(bool value) : ScalarValue(value) {}
};

// "value" is an integer within the signed 64-bit range.
class VERNALO_EXPORT LongValue final : public ScalarValue<LongValue, std::int64_t> {
 public:
  static constexpr std::string_view kClassName = "LongValue";
  explicit LongValue(std::int64_t value) : ScalarValue(value) {}
};

class VERNALO_EXPORT ListValue final : public Value {
 public:
  static constexpr std::string_view kClassName = "ListValue";

  // Null elements are stored as plain Values with an empty tag.
  explicit ListValue(std::vector<std::shared_ptr<Value>> value);
  const std::vector<std::shared_ptr<Value>>& value() const noexcept { return value_; }
  void setValue(std::vector<std::shared_ptr<Value>> value);
  std::string_view className() const noexcept override { return kClassName; }

 private:
  std::vector<std::shared_ptr<Value>> value_;
};

// One e-commerce item (and any other nested parameter list) inside an event.
class VERNALO_EXPORT ParameterListValue final : public Value {
 public:
  static constexpr std::string_view kClassName = "ParameterListValue";

  explicit ParameterListValue(std::vector<EventParameter> value);
  const std::vector<EventParameter>& value() const noexcept { return value_; }
  void setValue(std::vector<EventParameter> value) { value_ = std::move(value); }
  std::string_view className() const noexcept override { return kClassName; }

 private:
  std::vector<EventParameter> value_;
};

}  // namespace vernalo
