#pragma once
// Reads one string member of a request body's "state" object without building the document: the
// SDK reads the state's session id and id of every queued event and every direct send, and a full
// parse of a 1-2 KB body costs an allocation per value. The whole text is still read by the same
// strict reader as json::parse (syntax, UTF-8, numbers, depth and size limits), so the answer is
// exactly what a full parse would give: none for a text json::parse refuses, for a root that is not
// an object, and for a "state" that is not an object or a member that is not a string. A key given
// twice counts with its last value, as in json::parse.

#include <optional>
#include <string>
#include <string_view>

namespace vernalo {

// The string at state.<key> of the JSON text `body`, or none (see above). Any thread.
std::optional<std::string> stateStringMember(std::string_view body, std::string_view key);

// The "id" string of the body's "state" object, as stateStringMember(body, "id") gives it; none at
// once for an empty body. Any thread.
std::optional<std::string> stateIdOf(std::string_view body);

// state.sessionId and state.id of `body` in one reading, each exactly as stateStringMember() gives
// it: a queued record needs both, the first when it is made and the second when it is committed.
// The same reading tells whether the body can be carried in a bundle: the whole text read (within
// json::kMaxParseBytes) and its top level an object or an array. Whatever is carriable here,
// BatchMessages::isCarriable accepts too, so a record made from this reading needs no second one.
struct StateSessionAndId {
  std::optional<std::string> sessionId;
  std::optional<std::string> id;
  bool carriable = false;
};
StateSessionAndId stateSessionAndId(std::string_view body);

}  // namespace vernalo
