/*
 * Checks that a WaitingRecord hands back the event it was built from, through take(), restore()
 * and a second take(). Each case varies the lane, the session id and the state id, while the
 * event's other set values stay fixed or are random ids. Between take() and restore() the payload
 * counts as 0 bytes, yet the state id can still be read.
 */
#include "events/storage/WaitingRecord.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vernalo::testing {
namespace {

BatchableEvent recordWith(std::optional<std::string> lane, std::optional<std::string> sessionId) {
  BatchableEvent event;
  event.id = platform::Uuid::random();
  event.type = "event";
  event.requestId = platform::Uuid::randomString();
  event.timestamp = "2026-01-01T00:00:01Z";
  // The ids in this body, "S" and "X", match none of the cases' ids, so an answer read from the
  // body instead of from what was given would fail.
  event.payload = R"({"name":"tap","state":{"id":"S","sessionId":"X"}})";
  // Both dates end in half a second, so rounding to whole seconds would break the equality.
  event.metadata.createdAt = 788918401.5;
  event.metadata.expiresAt = 789177601.5;
  event.metadata.sizeInBytes = static_cast<std::int64_t>(event.payload.size());
  event.metadata.retryCount = 3;
  event.metadata.originalEndpoint = "/sdk/events";
  event.metadata.requiresToken = true;
  event.metadata.lane = std::move(lane);
  event.metadata.sessionId = std::move(sessionId);
  // Made last, from the payload as it now stands; the test later asks it to vouch for the payload
  // taken back.
  event.payloadCheck = PayloadCheck::carriable(event.payload);
  return event;
}

// A waiting record gives back exactly the record and state id it was given, whichever of its
// optional texts are absent, empty or present, also after it was taken and given back.
TEST(WaitingRecordTest, GivesBackExactlyWhatItWasGiven) {
  struct Case {
    const char* what;
    std::optional<std::string> lane;
    std::optional<std::string> sessionId;
    std::optional<std::string> stateId;
    // Tells a state id known to be absent (none, true) from one not yet known (none, false).
    bool stateIdKnown;
  };
  // The explicit length 5 keeps the bytes after the NUL, where a plain literal would end at "a".
  const Case cases[] = {
      {"every text", "0123456789abcdef", "SESSION-1", "STATE-1", true},
      {"no lane, no session", std::nullopt, std::nullopt, std::nullopt, false},
      {"empty session, known absent state", "0123456789abcdef", "", std::nullopt, true},
      {"empty texts", "", "", "", true},
      {"texts with any bytes", std::string("a\0b\nc", 5), "\xff\"", std::string(300, 's'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BatchableEvent original = recordWith(c.lane, c.sessionId);
    WaitingRecord waiting(original, c.stateId, c.stateIdKnown);
    EXPECT_EQ(waiting.id(), original.id);
    EXPECT_EQ(waiting.payloadBytes(), static_cast<std::int64_t>(original.payload.size()));
    EXPECT_EQ(waiting.stateIdKnown(), c.stateIdKnown);
    EXPECT_EQ(waiting.stateId(), c.stateId);

    BatchableEvent taken = waiting.take();
    EXPECT_EQ(taken, original);
    EXPECT_TRUE(taken.payloadCheck.vouchesFor(taken.payload));
    EXPECT_EQ(taken.metadata.lane, c.lane);
    EXPECT_EQ(taken.metadata.sessionId, c.sessionId);
    EXPECT_EQ(waiting.payloadBytes(), 0) << "taken: its body left with the record";

    waiting.restore(std::move(taken));
    EXPECT_EQ(waiting.payloadBytes(), static_cast<std::int64_t>(original.payload.size()));
    EXPECT_EQ(waiting.take(), original);
    // The state id outlasts the second take() as well.
    EXPECT_EQ(waiting.stateId(), c.stateId);
  }
}

}  // namespace
}  // namespace vernalo::testing
