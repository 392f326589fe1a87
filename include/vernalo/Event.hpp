#pragma once
// One named occurrence with its parameters: what the framework sends to "/sdk/events". The typed
// catalogue classes (vernalo/Catalogue.hpp) derive from Event; an Event built from a bare name is
// what the framework's own app-lifecycle events and the facade's dictionary logging use.
//
// Wire form: {"eventId": string, "name": string, "parameters": [parameter objects]}, all three
// required when read. Catalogue classes write exactly this form (two screen classes add members of
// their own).

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vernalo/EventParameter.hpp>
#include <vernalo/Export.hpp>
#include <vernalo/Value.hpp>

namespace vernalo {

// A caller's parameters by name. The order in which it lists them carries no meaning on the wire.
using ParameterMap = std::map<std::string, std::shared_ptr<Value>, std::less<>>;

class VERNALO_EXPORT Event {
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

  // Two events are equal when their ids are equal; name and parameters are not compared.
  friend bool operator==(const Event& a, const Event& b) noexcept {
    return a.eventId_ == b.eventId_;
  }

  // One parameter per entry, name = key, value = the entry's value object itself.
  static std::vector<EventParameter> parameterList(const ParameterMap& parameters);

  // A new random (version 4) UUID in its 36-character upper-case hyphenated form.
  static std::string newEventId();

 protected:
  // Every field as given.
  Event(std::string eventId, std::string name, std::vector<EventParameter> parameters);

 private:
  template <class>
  friend struct WireForm;  // reads every field as it was written

  std::string eventId_;
  std::string name_;
  std::vector<EventParameter> parameters_;
};

}  // namespace vernalo
