#pragma once
// One named occurrence with its parameters: what the framework sends to "/sdk/events". The typed
// catalogue classes (vernalo/Catalogue.hpp) derive from Event; an Event built from a bare name is
// what the framework's own app-lifecycle events and the facade's dictionary logging use.
//
// JSON form: {"eventId": string, "name": string, "parameters": [parameter objects]}, all three
// required when read. Catalogue classes write exactly this form (two screen classes add members of
// their own).

#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <vernalo/EventParameter.hpp>
#include <vernalo/Json.hpp>
#include <vernalo/Value.hpp>

namespace vernalo {

// A caller's parameters by name. The order in which it lists them carries no meaning on the wire.
using ParameterMap = std::map<std::string, std::shared_ptr<Value>, std::less<>>;

class Event {
 public:
  // A new event: a fresh upper-case UUID as `eventId`, `name` unchecked, one parameter per entry of
  // `parameters` holding the entry's value object itself (not a copy).
  Event(std::string name, const ParameterMap& parameters);
  virtual ~Event();
  Event(const Event&) = default;
  Event& operator=(const Event&) = default;
  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  const std::string& eventId() const noexcept { return eventId_; }
  void setEventId(std::string eventId) { eventId_ = std::move(eventId); }
  const std::string& name() const noexcept { return name_; }
  // In list order; duplicate names stay as they are.
  const std::vector<EventParameter>& parameters() const noexcept { return parameters_; }
  void setParameters(std::vector<EventParameter> parameters) {
    parameters_ = std::move(parameters);
  }

  // The event's JSON form. Never fails itself; json::encode() refuses what cannot be written (a
  // non-finite DoubleValue, invalid UTF-8, a list that holds itself).
  virtual json::Json toJson() const;

  // Reads "eventId", "name" and "parameters" (each value in the class its "type" names).
  static json::Decoded<Event> fromJson(const json::Json& json);

  // What the logging path hands to another thread: a plain Event with the same id and name and a
  // deep copy of the parameters as they stand now, so later changes by the host to its value
  // objects (or to this event) cannot reach the queued copy. Fails only on a list that holds itself
  // (nesting deeper than json::kMaxDepth). Call it on the thread that owns the event.
  std::expected<Event, json::EncodeError> snapshot() const;

  // Two events are equal when their ids are equal; name and parameters are not compared.
  friend bool operator==(const Event& a, const Event& b) noexcept {
    return a.eventId_ == b.eventId_;
  }

  // One parameter per entry, name = key, value = the entry's value object itself.
  static std::vector<EventParameter> parameterList(const ParameterMap& parameters);

  // A new random (version 4) UUID in its 36-character upper-case hyphenated form.
  static std::string newEventId();

 protected:
  // For classes that read themselves from JSON: every field as read.
  Event(std::string eventId, std::string name, std::vector<EventParameter> parameters);

 private:
  std::string eventId_;
  std::string name_;
  std::vector<EventParameter> parameters_;
};

// A deep copy of a parameter list (see Event::snapshot). For the facade's logging of a bare name
// with a dictionary, whose values the host may keep changing too.
std::expected<std::vector<EventParameter>, json::EncodeError> snapshotParameters(
    std::span<const EventParameter> parameters);

}  // namespace vernalo
