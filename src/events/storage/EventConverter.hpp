#pragma once
// Turns a request body and its endpoint description into a queued request record, and reads or sets
// the session id inside a request body ("state"."sessionId"). Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "api/Endpoint.hpp"
#include "core/network/RequestBodyState.hpp"
#include "events/storage/BatchableEvent.hpp"

namespace vernalo::EventConverter {

// A new record for `endpoint`: fresh `id` and `requestId`, created now and expiring `maxEventAge`
// seconds later (taken as it is, zero or negative included; callers pass the batching limit in
// force, as the queue they store in reads it: BatchStorageProtocol::maxEventAge), `payload` = the
// body (empty when absent), filed under `lane` (none: no lane; callers pass the request's lane
// stamp, else the current lane), the body's state session id ("" when it carries none), and what
// the same reading of the body found about carrying it (BatchableEvent::payloadCheck). No failure
// of its own.
BatchableEvent createBatchableEvent(const Endpoint& endpoint,
                                    const std::optional<std::string>& bodyData,
                                    const std::optional<std::string>& lane, double maxEventAge);

// The same record, and its body's state id ("state"."id" as stateIdOf() reads it), read in the same
// pass as the session id: the event road hands it to the queue's commit, which joins the record to
// its foreground window without reading the body again. With `known` (the facts its writer stamped
// on the request, RequestBodyState::of), the body is not read at all: the ids are the facts', and a
// body within json::kMaxParseBytes is carriable (its writer wrote a JSON object).
struct RecordAndStateId {
  BatchableEvent event;
  std::optional<std::string> stateId;
};
RecordAndStateId createWithStateId(const Endpoint& endpoint,
                                   const std::optional<std::string>& bodyData,
                                   const std::optional<std::string>& lane, double maxEventAge,
                                   const std::optional<RequestBodyState>& known = std::nullopt);

// "state"."sessionId" of a JSON request body when it is a string (the empty string included);
// nothing for anything else (not JSON, no object, no "state" object, a non-string id).
std::optional<std::string> stateSessionId(std::string_view body);

// A copy of the JSON body whose "state"."sessionId" is `sessionId` (replaced or added); nothing
// when the body is not a JSON object with a "state" object, or cannot be written again. Key order
// is kept.
std::optional<std::string> filling(std::string_view body, std::string_view sessionId);

// ISO 8601 internet date-time in UTC with whole seconds: "2026-01-01T00:00:00Z".
std::string internetDateTime(platform::Clock::WallTime time);

}  // namespace vernalo::EventConverter
