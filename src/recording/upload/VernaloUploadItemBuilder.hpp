#pragma once
// Turns the bytes of one stored record file into what an upload needs: the upload item and the
// record's stored state. Decides whether a record can be uploaded at all: bytes that are not strict
// JSON, lack a required member or hold a value of the wrong kind are unreadable. The record's
// snapshot data and state are sliced out of the file with the region scanner and copied byte for
// byte, never re-encoded.
//
// Numbers read from a record are range-checked before conversion: one out of range of its integer
// type is a value of the wrong kind (a required one makes the record unreadable, an optional one is
// absent). An event time must also lie within ±2^53 ms of 1970, the range its date is written
// exactly in. Where a key appears twice in an object, the first one counts, as the scanner sees it.
//
// Pure functions; any thread (callers run them on their own queue); nothing logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/Json.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/store/VernaloStoredState.hpp"
#include "recording/upload/VernaloScreenRecordingUploadItem.hpp"

namespace vernalo {

struct VernaloUploadItemBuilder {
  struct Built {
    VernaloScreenRecordingUploadItem item;
    VernaloStoredState state;
    bool operator==(const Built&) const = default;
  };
  struct Unreadable {
    bool operator==(const Unreadable&) const = default;
  };
  // `Built`, or `Unreadable` for a record that cannot be sent (whatever the reason).
  using Outcome = std::variant<Built, Unreadable>;

  // The item and stored state of a record file, or `Unreadable`.
  static Outcome build(std::string_view data);

  // The record's "properties" object when the bytes pass the first checks of `build` (no zero byte,
  // strict JSON, an object, no trailing comma, "properties" an object); none otherwise.
  static std::optional<json::Json> properties(std::string_view data);

  // The mode named by the "mode" member of a properties object: only the exact lower-case labels
  // count; any other value gives none.
  static std::optional<VernaloScreenRecordingMode> mode(const json::Json& recordProperties);

  // The mode of a record file's "properties" → "mode", read with the scanner alone (no parse), as
  // `build` reads it: the first of duplicate keys counts, only an exact lower-case label names a
  // mode. For bytes the store's read already accepted as a record object (strict JSON); other
  // bytes give some answer or none, never a read outside them.
  static std::optional<VernaloScreenRecordingMode> declaredMode(std::string_view data);

  // Readers of one member of an object; none for a missing key or a value of another kind.
  // A string.
  static std::optional<std::string> string(const json::Json& object, std::string_view key);
  // A number that is not a Boolean, its fraction dropped (toward zero); none when its integer value
  // lies outside the 64-bit range.
  static std::optional<std::int64_t> integer(const json::Json& object, std::string_view key);
  // true or false (not a number).
  static std::optional<bool> boolean(const json::Json& object, std::string_view key);
};

}  // namespace vernalo
