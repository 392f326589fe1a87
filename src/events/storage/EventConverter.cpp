/*
 * Builds the queue record for a request body and computes short lane ids. createBatchableEvent
 * hands its work to createWithStateId and drops the state id; there the body is copied into the
 * payload, and the session and state ids come either from facts the caller already knows or from
 * one reading of that payload. filling parses and re-encodes a whole body to set its session id.
 * The one thing kept between calls is laneIdFor's last answer, separate for each thread.
 */
#include "events/storage/EventConverter.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "events/storage/LaneId.hpp"
#include "events/storage/StateMember.hpp"
#include "json/Json.hpp"
#include "platform/foundation/Sha256.hpp"

namespace vernalo {

std::string laneIdFor(std::string_view endpoint, std::string_view appKey) {
  // Every request and record asks for the id of the same one or two lanes, so each thread keeps its
  // last answer instead of digesting again.
  struct Last {
    std::string endpoint;
    std::string appKey;
    std::string id;
  };
  thread_local Last last;
  // An empty id marks an entry not filled yet; without that test, two empty arguments would match
  // the fresh entry and get an empty id.
  if (!last.id.empty() && last.endpoint == endpoint && last.appKey == appKey) return last.id;
  platform::Sha256 hash;
  hash.update(endpoint);
  // The separator keeps the split between the parts in the digest: "ab" with "c" and "a" with "bc"
  // would otherwise hash the same bytes.
  hash.update(std::string_view("\n"));
  hash.update(appKey);
  const auto digest = hash.finish();
  auto id = platform::Sha256::toHex(digest).substr(0, 16);
  last = Last{std::string(endpoint), std::string(appKey), id};
  return id;
}

namespace EventConverter {
namespace {

// expiresAt stays a finite number whatever the limit, so the record can always be written.
ReferenceSeconds expiry(ReferenceSeconds createdAt, double maxEventAge) {
  const double sum = createdAt + maxEventAge;
  if (std::isfinite(sum)) return sum;
  // An overflowing sum or an infinite limit ends at the largest finite double of its sign; a NaN
  // limit fails the comparison and takes the positive one.
  return maxEventAge < 0 ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
}

}  // namespace

std::string internetDateTime(platform::Clock::WallTime time) {
  // Flooring keeps times before 1970 in the right second: half a second before the epoch becomes
  // -1, 23:59:59, not 0.
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  // Six ints of at most 11 characters, six separators and the terminator need 73 bytes, so no
  // field value can truncate the text.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

BatchableEvent createBatchableEvent(const Endpoint& endpoint,
                                    const std::optional<std::string>& bodyData,
                                    const std::optional<std::string>& lane, double maxEventAge) {
  return createWithStateId(endpoint, bodyData, lane, maxEventAge).event;
}

RecordAndStateId createWithStateId(const Endpoint& endpoint,
                                   const std::optional<std::string>& bodyData,
                                   const std::optional<std::string>& lane, double maxEventAge,
                                   const std::optional<RequestBodyState>& known) {
  // One reading of the clock: the timestamp and createdAt name the same instant.
  const auto now = platform::Clock::shared()->now();
  RecordAndStateId made;
  BatchableEvent& event = made.event;
  event.requestId = platform::Uuid::randomString();
  event.timestamp = internetDateTime(now);
  event.payload = bodyData.value_or(std::string());
  event.metadata.createdAt = referenceSeconds(now);
  event.metadata.expiresAt = expiry(event.metadata.createdAt, maxEventAge);
  event.metadata.sizeInBytes = static_cast<std::int64_t>(event.payload.size());
  event.metadata.retryCount = 0;
  event.metadata.originalEndpoint = endpoint.path;
  event.metadata.requiresToken = endpoint.requiresToken;
  event.metadata.lane = lane;
  StateSessionAndId state;
  // Known facts count only when there is a body; without one, the empty payload is read instead.
  if (known && bodyData) {
    state.sessionId = known->sessionId;
    state.id = known->id;
    state.carriable = event.payload.size() <= json::kMaxParseBytes;
  } else {
    state = stateSessionAndId(event.payload);
  }
  event.metadata.sessionId = std::move(state.sessionId).value_or(std::string());
  // An empty payload yields no state id, even if the known facts carry one.
  if (!event.payload.empty()) made.stateId = std::move(state.id);
  if (state.carriable) event.payloadCheck = PayloadCheck::carriable(event.payload);
  event.id = platform::Uuid::random();
  event.type = endpoint.batchMessageType;
  return made;
}

std::optional<std::string> stateSessionId(std::string_view body) {
  return stateStringMember(body, "sessionId");
}

std::optional<std::string> filling(std::string_view body, std::string_view sessionId) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // The iterator points into the parsed document, so the assignment through it changes what is
  // encoded below.
  auto state = parsed->find("state");
  if (state == parsed->end() || !state->is_object()) return std::nullopt;
  (*state)["sessionId"] = std::string(sessionId);
  auto bytes = json::encode(*parsed);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace EventConverter
}  // namespace vernalo
