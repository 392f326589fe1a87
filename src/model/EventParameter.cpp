#include <vernalo/EventParameter.hpp>

#include <vernalo/Value.hpp>

#include "model/ValueNesting.hpp"

namespace vernalo {

EventParameter::EventParameter(std::string name, std::shared_ptr<Value> value)
    : name_(std::move(name)),
      value_(value ? std::move(value) : std::make_shared<Value>(std::string())) {}

json::Json EventParameter::toJson() const { return toJson(0); }

json::Json EventParameter::toJson(int depth) const {
  json::Json out = json::Json::object();
  out["name"] = name_;
  out["value"] = value_->writeJson(depth);
  return out;
}

json::Decoded<EventParameter> EventParameter::fromJson(const json::Json& json,
                                                       const std::string& path) {
  return fromJson(json, path, 0);
}

json::Decoded<EventParameter> EventParameter::fromJson(const json::Json& json,
                                                       const std::string& path, int depth) {
  if (depth > model::kMaxValueNesting) return std::unexpected(model::nestingTooDeep(path));
  auto reader = json::ObjectReader::of(json, path);
  if (!reader) return std::unexpected(reader.error());
  auto name = reader->required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  const json::Json* valueJson = reader->find("value");
  if (valueJson == nullptr) {
    return std::unexpected(json::DecodeError{reader->childPath("value"), "key missing"});
  }
  auto value = Value::readAny(*valueJson, reader->childPath("value"), depth);
  if (!value) return std::unexpected(value.error());
  return EventParameter(std::move(*name), std::move(*value));
}

}  // namespace vernalo
