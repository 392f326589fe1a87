#pragma once
// Event's wire form (see vernalo/Event.hpp) and the snapshot the logging path hands to another
// thread.

#include <expected>
#include <span>
#include <vector>

#include <vernalo/Event.hpp>

#include "json/Json.hpp"

namespace vernalo {

template <>
struct WireForm<Event> {
  // Event's own form, whatever the object's class (catalogue::eventJson writes the screen classes'
  // members as well). Never fails itself; json::encode() refuses what cannot be written (a
  // non-finite DoubleValue, invalid UTF-8, a list that holds itself).
  static json::Json toJson(const Event& event);

  // Reads "eventId", "name" and "parameters" (each value in the class its "type" names).
  static json::Decoded<Event> fromJson(const json::Json& json);

 private:
  struct Fields;  // the field table, declared where Event's own members are in reach
};

namespace model {

// What the logging path hands to another thread: a plain Event with the same id and name and a deep
// copy of the parameters as they stand now, so later changes by the host to its value objects (or
// to the event) cannot reach the queued copy. Fails only on a list that holds itself (values nested
// deeper than kMaxValueNesting). Call it on the thread that owns the event.
std::expected<Event, json::EncodeError> snapshot(const Event& event);

// A deep copy of a parameter list (see snapshot). For the facade's logging of a bare name with a
// dictionary, whose values the host may keep changing too.
std::expected<std::vector<EventParameter>, json::EncodeError> snapshotParameters(
    std::span<const EventParameter> parameters);

}  // namespace model
}  // namespace vernalo
