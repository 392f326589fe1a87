#pragma once
// JSON helpers shared by the two screen events, which write members of their own beside Event's.

#include <string>
#include <utility>

#include <vernalo/Event.hpp>

#include "json/Json.hpp"
#include "model/EventJson.hpp"

namespace vernalo::catalogue {

// `own` (an object holding the class's own members) followed by Event's members.
inline json::Json withEventMembers(json::Json own, const Event& event) {
  // Held in a local: a range-for over items() of a temporary would outlive the temporary.
  json::Json base = WireForm<Event>::toJson(event);
  for (auto& [key, value] : base.items()) own[key] = std::move(value);
  return own;
}

// The members both screen events require: "screenClass" and "screenName" (strings).
struct ScreenMembers {
  std::string screenClass;
  std::string screenName;
};

inline json::Decoded<ScreenMembers> readScreenMembers(const json::ObjectReader& reader) {
  auto screenClass = reader.required<std::string>("screenClass");
  if (!screenClass) return std::unexpected(screenClass.error());
  auto screenName = reader.required<std::string>("screenName");
  if (!screenName) return std::unexpected(screenName.error());
  return ScreenMembers{std::move(*screenClass), std::move(*screenName)};
}

}  // namespace vernalo::catalogue
