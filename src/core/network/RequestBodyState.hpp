#pragma once
// What the writer of a request body knows of its "state" object, carried beside the bytes: the
// event queue needs the state's session id and id of every event it stores, and reading them back
// out of 1-2 KB of JSON costs more than the rest of making the record. The facts are tied to the
// exact bytes they were stamped for (their length and a 64-bit hash, kept in the request's
// property bag): a stage that changes the body afterwards (the foreground window filling in its
// session id) leaves facts that no longer match, and the reader then reads the body as before.
// Stateless; any thread.

#include <optional>
#include <string>

#include "platform/net/UrlRequest.hpp"

namespace vernalo {

struct RequestBodyState {
  // state.sessionId and state.id exactly as a strict reading of the body gives them: the string
  // (the empty one included), none where the body has none.
  std::optional<std::string> sessionId;
  std::optional<std::string> id;
  bool operator==(const RequestBodyState&) const = default;

  // Stamps `state` for the body the request carries now (nothing without a body). Only a writer
  // that made the body itself, as a JSON object, may stamp it.
  static void stamp(platform::UrlRequest& request, const RequestBodyState& state);
  // The stamped facts when they were stamped for exactly the body the request carries now; none
  // for a request never stamped, one whose body changed since, or a property of another shape.
  static std::optional<RequestBodyState> of(const platform::UrlRequest& request);
};

}  // namespace vernalo
