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

// The members both screen events write first and require: "screenClass" and "screenName".
struct ScreenMembers {
  std::string screenClass;
  std::string screenName;
};

inline constexpr auto kScreenMemberFields =
    json::fields(json::required("screenClass", &ScreenMembers::screenClass),
                 json::required("screenName", &ScreenMembers::screenName));

// The screen members followed by Event's members.
inline json::Json screenEventJson(const ScreenMembers& own, const Event& event) {
  return withEventMembers(kScreenMemberFields.write(own, 3), event);
}

}  // namespace vernalo::catalogue
