/*
 * Converts events to and from JSON through one field table that serves both directions, and makes
 * copies of events whose parameter values are cloned one by one.
 */
#include "model/EventJson.hpp"

#include "model/ValueJson.hpp"

namespace vernalo {

struct WireForm<Event>::Fields {
  static constexpr auto kTable = json::fields(json::required("eventId", &Event::eventId_),
                                              json::required("name", &Event::name_),
                                              json::required("parameters", &Event::parameters_));
};

json::Json WireForm<Event>::toJson(const Event& event) { return Fields::kTable.write(event); }

json::Decoded<Event> WireForm<Event>::fromJson(const json::Json& json) {
  // The three-argument constructor draws no random id for the event that the read starts from.
  return Fields::kTable.read(json, "", Event("", "", {}));
}

namespace model {

std::expected<Event, json::EncodeError> snapshot(const Event& event) {
  auto parameters = snapshotParameters(event.parameters());
  if (!parameters) return std::unexpected(parameters.error());
  Event copy = event;  // a catalogue class is cut down to the plain Event it is
  // Replaces the list that came with the copied event by the cloned one.
  copy.setParameters(std::move(*parameters));
  return copy;
}

std::expected<std::vector<EventParameter>, json::EncodeError> snapshotParameters(
    std::span<const EventParameter> parameters) {
  std::vector<EventParameter> copy;
  copy.reserve(parameters.size());
  for (const auto& parameter : parameters) {
    auto value = WireForm<Value>::clone(*parameter.value());
    // The first value that cannot be cloned ends the work and the partial list is dropped, so a
    // caller gets either every parameter in order or an error.
    if (!value) return std::unexpected(value.error());
    copy.emplace_back(parameter.name(), std::move(*value));
  }
  return copy;
}

}  // namespace model
}  // namespace vernalo
