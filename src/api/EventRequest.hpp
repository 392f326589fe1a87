#pragma once
// The body of "/sdk/events". Like every data body it keeps the state snapshot unwrapped under the
// top-level key "state".

#include <optional>
#include <string>
#include <vector>

#include <vernalo/EventParameter.hpp>

#include "core/state/CurrentState.hpp"
#include "json/Json.hpp"

namespace vernalo {

// "/sdk/events": one logged event; "parameters" is always written ([] when empty).
struct EventRequest {
  // The text of an event's parameters, written when it was logged (writeParameters()), and the
  // most containers its writer had open at once.
  struct WrittenParameters {
    std::string text;
    int depth = 0;
  };

  std::string name;
  std::vector<EventParameter> parameters;
  CurrentState state;
  // When present, the body holds this text as its "parameters" and `parameters` is not read: the
  // same bytes, and the same refusals, as writing `parameters` here would give.
  std::optional<WrittenParameters> writtenParameters = std::nullopt;

  // `parameters` written as the body writes them, to be held in their place until the body is
  // written (a few hundred bytes instead of a tree of values); nothing when they cannot be
  // written directly (the body's writer then writes them from the tree, and refuses as it does).
  static std::optional<WrittenParameters> writeParameters(
      const std::vector<EventParameter>& parameters);

  json::Json toJson() const;
  // toJson()'s text, written without the tree (json::encodeText() takes it).
  void writeText(json::TextWriter& out) const;
  static json::Decoded<EventRequest> fromJson(const json::Json& value,
                                              const std::string& path = "");
};

}  // namespace vernalo
