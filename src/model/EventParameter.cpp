/*
 * Builds a named parameter and swaps a null value for a plain Value with an empty type, so code
 * that dereferences value() needs no check.
 */
#include <vernalo/EventParameter.hpp>

#include <vernalo/Value.hpp>

namespace vernalo {

EventParameter::EventParameter(std::string name, std::shared_ptr<Value> value)
    : name_(std::move(name)),
      value_(value ? std::move(value) : std::make_shared<Value>(std::string())) {}

}  // namespace vernalo
