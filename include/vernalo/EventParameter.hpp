#pragma once
// One named value of an event. A parameter holds its value object by reference: copies of a
// parameter share the same value object.
//
// Wire form: {"name": ..., "value": <the value's own form>}, both required when read.

#include <memory>
#include <string>
#include <utility>

#include <vernalo/Export.hpp>

namespace vernalo {

class Value;

class VERNALO_EXPORT EventParameter {
 public:
  // Stores both unchanged; neither is validated. A null value is stored as a plain `Value` with an
  // empty type tag, so every parameter can be written and read back.
  EventParameter(std::string name, std::shared_ptr<Value> value);

  const std::string& name() const noexcept { return name_; }
  const std::shared_ptr<Value>& value() const noexcept { return value_; }

 private:
  std::string name_;
  std::shared_ptr<Value> value_;
};

}  // namespace vernalo
