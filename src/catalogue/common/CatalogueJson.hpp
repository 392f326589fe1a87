#pragma once
// The wire forms of the catalogue classes. Every class but the two screen classes writes Event's
// form and reads it back through its decoding constructor, which takes each typed property from the
// first parameter of its key; the screen classes carry their properties as members of their own.

#include <concepts>

#include <vernalo/Event.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>
#include <vernalo/catalogue/ScreenEvents.hpp>

#include "json/Json.hpp"
#include "model/EventJson.hpp"

namespace vernalo {

template <class T>
requires std::derived_from<T, Event> && std::constructible_from<T, catalogue::DecodeKey, Event&&>
struct WireForm<T> {
  static json::Json toJson(const T& event) { return WireForm<Event>::toJson(event); }

  // Event's members ("eventId", "name", "parameters", all required; the name is not checked), then
  // the typed properties from the parameter list as read. Fails only on Event's members.
  static json::Decoded<T> fromJson(const json::Json& json) {
    auto base = WireForm<Event>::fromJson(json);
    if (!base) return std::unexpected(base.error());
    return T(catalogue::DecodeKey(), std::move(*base));
  }
};

template <>
struct WireForm<VernaloEventOtherScreenView> {
  // {"screenClass", "screenName", then "eventId", "name", "parameters"}: the own members show the
  // properties as they stand now, "parameters" the list built at construction.
  static json::Json toJson(const VernaloEventOtherScreenView& event);
  // Requires "screenClass" and "screenName" (strings) and Event's members; the parameter list is
  // not searched for the properties.
  static json::Decoded<VernaloEventOtherScreenView> fromJson(const json::Json& json);
};

template <>
struct WireForm<VernaloEventOtherScreenTime> {
  // {"screenClass", "screenName", "duration" (integer, or null when absent), then "eventId",
  // "name", "parameters"}: the own members show the properties as they stand now.
  static json::Json toJson(const VernaloEventOtherScreenTime& event);
  // Requires "screenClass", "screenName", "duration" and Event's members. A "duration" of null
  // (what an absent duration writes) reads back as absent; a missing "duration" fails.
  static json::Decoded<VernaloEventOtherScreenTime> fromJson(const json::Json& json);
};

namespace catalogue {

// The wire form of an event of any class: a screen class's own form for the two screen classes,
// Event's form for every other.
json::Json eventJson(const Event& event);

}  // namespace catalogue
}  // namespace vernalo
