#include "model/EventJson.hpp"

#include "model/ValueJson.hpp"

namespace vernalo {

json::Json WireForm<Event>::toJson(const Event& event) {
  json::Json out = json::Json::object();
  out["eventId"] = event.eventId();
  out["name"] = event.name();
  json::Json list = json::Json::array();
  for (const auto& parameter : event.parameters()) {
    list.push_back(WireForm<EventParameter>::toJson(parameter));
  }
  out["parameters"] = std::move(list);
  return out;
}

json::Decoded<Event> WireForm<Event>::fromJson(const json::Json& json) {
  auto reader = json::ObjectReader::of(json);
  if (!reader) return std::unexpected(reader.error());
  auto eventId = reader->required<std::string>("eventId");
  if (!eventId) return std::unexpected(eventId.error());
  auto name = reader->required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  const std::string listPath = reader->childPath("parameters");
  auto list = reader->required<json::Json>("parameters");
  if (!list) return std::unexpected(list.error());
  if (!list->is_array()) {
    return std::unexpected(
        json::DecodeError{listPath, "expected array, found " + std::string(list->type_name())});
  }
  std::vector<EventParameter> parameters;
  parameters.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto parameter =
        WireForm<EventParameter>::fromJson((*list)[i], listPath + "[" + std::to_string(i) + "]");
    if (!parameter) return std::unexpected(parameter.error());
    parameters.push_back(std::move(*parameter));
  }
  return Event(std::move(*eventId), std::move(*name), std::move(parameters));
}

namespace model {

std::expected<Event, json::EncodeError> snapshot(const Event& event) {
  auto parameters = snapshotParameters(event.parameters());
  if (!parameters) return std::unexpected(parameters.error());
  Event copy = event;  // a catalogue class is cut down to the plain Event it is
  copy.setParameters(std::move(*parameters));
  return copy;
}

std::expected<std::vector<EventParameter>, json::EncodeError> snapshotParameters(
    std::span<const EventParameter> parameters) {
  std::vector<EventParameter> copy;
  copy.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    auto value = WireForm<Value>::clone(*parameter.value());
    if (!value) return std::unexpected(value.error());
    copy.emplace_back(parameter.name(), std::move(*value));
  }
  return copy;
}

}  // namespace model
}  // namespace vernalo
