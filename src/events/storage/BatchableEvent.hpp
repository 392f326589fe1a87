#pragma once
// A request that waits in the event queue instead of being sent at once: the body as it would have
// been posted, plus the bookkeeping of the queue and the bundle upload. Plain values; copies are
// independent and may be used on any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/Json.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Uuid.hpp"

namespace vernalo {

// Dates of the queue are seconds since 2001-01-01T00:00:00Z (the platform's reference date), with
// fraction. This is how the queue files write them, so a record read back compares equal.
using ReferenceSeconds = double;
inline constexpr double kReferenceDateSince1970 = 978307200.0;

ReferenceSeconds referenceSeconds(platform::Clock::WallTime time);

// Hash for record ids in the queue's maps.
struct UuidHash {
  std::size_t operator()(const platform::Uuid& id) const noexcept;
};
using UuidSet = std::unordered_set<platform::Uuid, UuidHash>;

// What this process found when it read a record's payload strictly as it made the record: that the
// payload is one JSON text whose top level is an object or an array, the form a bundle can carry.
// It lives in memory only (never written to a queue file, never read from one) and vouches only
// for the exact bytes it was made from, so a payload changed afterwards, or read from a file, is
// checked again where it matters. Not part of a record's value: records compare equal whatever
// their checks hold.
class PayloadCheck {
 public:
  PayloadCheck() = default;
  // The check of `payload`, found carriable.
  static PayloadCheck carriable(std::string_view payload);
  // Whether this check vouches that `payload` is carriable: it was found so, and these are the
  // bytes it was made from.
  bool vouchesFor(std::string_view payload) const;

  bool operator==(const PayloadCheck& /*other*/) const { return true; }

 private:
  bool carriable_ = false;
  std::size_t size_ = 0;
  std::size_t digest_ = 0;
};

struct BatchableEvent {
  struct EventMetadata {
    ReferenceSeconds createdAt = 0;
    ReferenceSeconds expiresAt = 0;  // createdAt + the maxEventAge in force when it was made
    std::int64_t sizeInBytes = 0;    // bytes of `payload`, not of the file
    std::int64_t retryCount = 0;     // 0 when made; carried over by rewrites
    std::string originalEndpoint;    // the endpoint's path, e.g. "/sdk/events"
    bool requiresToken = false;
    std::optional<std::string> lane;  // 16 lower-case hex characters; none when no lane was known
    // The body's state session id when made ("" = waits for a session); none when read from a file
    // without the key.
    std::optional<std::string> sessionId;

    bool operator==(const EventMetadata&) const = default;
  };

  platform::Uuid id;      // identity; also the name of its queue file
  std::string type;       // message type inside a bundle ("event", "location", ...)
  std::string requestId;  // upper-case UUID text, independent of `id`
  std::string timestamp;  // creation as "yyyy-MM-ddTHH:mm:ssZ" (UTC, whole seconds)
  std::string payload;    // the request body bytes; empty when the request had none
  EventMetadata metadata;
  PayloadCheck payloadCheck;  // set where the record is made; see PayloadCheck

  // The session this record belongs to: metadata.sessionId when present (even when empty), else the
  // body's "state"."sessionId", else "". Empty means the record waits for a session.
  std::string effectiveSessionId() const;

  // The queue file form: an object with "id", "type", "requestId", "timestamp", "payload" (standard
  // Base64) and "metadata" ("lane" and "sessionId" left out when absent).
  json::Json toJson() const;
  // Strict read of the file form: every key but "lane" and "sessionId" required and of its type;
  // "payload" must be valid Base64 and "id" a UUID (any case). Unknown keys are ignored.
  static json::Decoded<BatchableEvent> fromJson(const json::Json& value);

  // Compact UTF-8 JSON of the file form; fails on text that is not valid UTF-8.
  std::expected<std::string, json::EncodeError> encode() const;
  // encode()'s bytes written without a JSON tree, when every string is printable ASCII needing no
  // escape and both dates are finite; else nothing, and encode() builds the tree. Pure.
  std::optional<std::string> encodeDirectly() const;
  // Parses and reads file bytes.
  static json::Decoded<BatchableEvent> decode(std::string_view bytes);
  // The record in `bytes` when they are laid out exactly as encode() writes its records (keys in
  // that order, no white space, strings of printable ASCII without escapes, dates with a fraction
  // or an exponent, counts as plain integers, valid Base64), read without building a JSON tree;
  // else nothing, and decode() leaves them to the general parser. What this reads, decode() would
  // read the same from the tree. Pure.
  static std::optional<BatchableEvent> readAsWritten(std::string_view bytes);

  bool operator==(const BatchableEvent&) const = default;
};

namespace BatchProcessor {

// Summary of one uploaded batch, made by the upload operation from the batch's records.
struct ProcessedBatch {
  platform::Uuid id;                     // new for each summary
  std::vector<platform::Uuid> eventIds;  // the records' ids in batch order
  std::int64_t totalSize = 0;            // sum of the records' sizeInBytes (saturating)
  ReferenceSeconds createdAt = 0;

  // A summary of `events` in their order, stamped with a new id and the clock's current time.
  static ProcessedBatch of(const std::vector<BatchableEvent>& events);
};

}  // namespace BatchProcessor

}  // namespace vernalo
