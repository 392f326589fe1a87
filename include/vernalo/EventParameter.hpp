#pragma once
// One named value of an event. A parameter holds its value object by reference: copies of a
// parameter share the same value object (use snapshotParameters() in Event.hpp for an independent
// copy).

#include <memory>
#include <string>
#include <utility>

#include <vernalo/Json.hpp>

namespace vernalo {

class Value;

class EventParameter {
 public:
  // Stores both unchanged; neither is validated. A null value is stored as a plain `Value` with an
  // empty type tag, so every parameter can be written and read back.
  EventParameter(std::string name, std::shared_ptr<Value> value);

  const std::string& name() const noexcept { return name_; }
  const std::shared_ptr<Value>& value() const noexcept { return value_; }

  // {"name": ..., "value": <the value's own form>}. See Value::toJson for what cannot be written.
  json::Json toJson() const;

  // Requires "name" (string) and "value" (an object whose "type" picks the value class).
  static json::Decoded<EventParameter> fromJson(const json::Json& json,
                                                const std::string& path = "");

 private:
  friend class Value;
  friend class ParameterListValue;
  static json::Decoded<EventParameter> fromJson(const json::Json& json, const std::string& path,
                                                int depth);
  json::Json toJson(int depth) const;

  std::string name_;
  std::shared_ptr<Value> value_;
};

}  // namespace vernalo
