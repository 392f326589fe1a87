#pragma once
// What the record store adds to a stored record: the host's state at capture time ("state") and
// whether its session id was only inherited ("sessionInherited"), the functions that make, read
// and fill them in, the test that tells a full state sample from an empty one, the byte test that
// refuses stored JSON with a trailing comma, and the one reader every stored record goes through.
//
// Pure functions; any thread. None logs: failure is an empty result (or false).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/Json.hpp"

namespace vernalo {

// A record's state as an upload item carries it.
struct VernaloStoredState {
  std::string bytes;  // the record file's "state" value, byte for byte
  std::string sessionId;
  std::optional<std::int64_t> timestampMs;
  bool sessionInherited = false;
  std::int64_t endDateMs = 0;

  bool operator==(const VernaloStoredState&) const = default;
};

// The last full state answered for any store over one folder tree, and how many host data erasures
// made the tree forget. One per tree, shared by its store objects. `lock` guards both fields; it is
// taken inside a store's order lock, never the reverse, and no other lock is taken while it is
// held.
struct StateMemory {
  std::mutex lock;
  std::optional<std::string> lastFullState;
  std::uint64_t forgets = 0;

  // Keeps `state` as the last full state when no erasure happened since `generation` was read.
  void remember(const std::string& state, std::uint64_t generation) {
    std::lock_guard guard(lock);
    if (generation == forgets) lastFullState = state;
  }
};

namespace recordstore {

// The key of a record object under which the store keeps the privacy the record was made under (the
// JSON form of a session snapshot); it is never copied into an upload. Records of older versions
// carry none.
inline constexpr const char* kPrivacyKey = "privacy";

// Stored records are read whole only up to this size.
inline constexpr std::uint64_t kMaxRecordBytes = json::kMaxParseBytes;

// The "state" object to write: the sample parsed as an object (an empty object when there is none
// or it is no object), with "sessionId" set to `hostSessionId`, replacing any.
json::Json storedState(const std::optional<std::string>& sampled, const std::string& hostSessionId);
// The sample itself when it is an object holding some key other than "sessionId"; else none.
std::optional<std::string> fullState(const std::optional<std::string>& sample);
// The string at "state"."sessionId" of a record's bytes, or none.
std::optional<std::string> stateSessionId(std::string_view record);
// The record with "state"."sessionId" = `hostSessionId` and "sessionInherited" false, as compact
// JSON; none when the id is empty, the bytes are no object, "sessionInherited" is not true or
// "state" is no object.
std::optional<std::string> fillIfUnresolved(std::string_view record,
                                            const std::string& hostSessionId);
// False when, outside string literals (where a backslash escapes the next byte), a comma is
// followed across spaces, tabs, CRs and LFs only by "]" or "}"; true otherwise, also for no bytes.
bool refusesTrailingComma(std::string_view bytes);
// The record object of stored bytes, or none when they hold a zero byte, do not parse as JSON, are
// no object, or fail refusesTrailingComma.
std::optional<json::Json> readRecordObject(std::string_view bytes);

}  // namespace recordstore
}  // namespace vernalo
