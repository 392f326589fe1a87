#pragma once
// The body of "/sdk/events". Like every data body it keeps the state snapshot unwrapped under the
// top-level key "state".

#include <string>
#include <vector>

#include <vernalo/EventParameter.hpp>

#include "core/state/CurrentState.hpp"
#include "json/Json.hpp"

namespace vernalo {

// "/sdk/events": one logged event; "parameters" is always written ([] when empty).
struct EventRequest {
  std::string name;
  std::vector<EventParameter> parameters;
  CurrentState state;

  json::Json toJson() const;
  // toJson()'s text, written without the tree (json::encodeText() takes it).
  void writeText(json::TextWriter& out) const;
  static json::Decoded<EventRequest> fromJson(const json::Json& value,
                                              const std::string& path = "");
};

}  // namespace vernalo
