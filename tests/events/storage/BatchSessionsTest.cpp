/*
 * Tests how queued records get their session id after they were queued, or while they are being
 * stored. Records of an open foreground window are held until settleForegroundWindow() releases
 * them, fillWaitingEvents() gives a session to a lane's waiting records, and adoptLegacyEvents()
 * gives a lane to records that have none. The tests read the records back through onDisk() and
 * compare them with what was stored, then check that counts, measures and the size counter agree.
 */
#include <gtest/gtest.h>

#include "core/config/BatchingConfiguration.hpp"
#include "events/storage/StorageTestSupport.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using Measure = BatchEventStorage::ThresholdMeasure;
using Count = BatchEventStorage::EventCount;
using Membership = ForegroundWindowMembership;

class BatchSessionsTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = makeStore();
  }
  // Window 4 is open for state id "OPEN"; state id "ANSWERED" belongs to the last closed window,
  // answered with "WINDOW-S" on lane A.
  void installWindow() {
    // "UNANSWERED" stands for a window that closed without a session id, so its records are
    // neither held nor filled. Tests must install this before they store records that depend on
    // it.
    window.set([](const std::string& id) -> Membership::Value {
      if (id == "OPEN") return Membership::Open{4};
      if (id == "ANSWERED") return Membership::Answered{"WINDOW-S", std::string(kLaneA)};
      if (id == "UNANSWERED") return Membership::Unanswered{};
      return Membership::None{};
    });
  }
  // Reads the queue back through getAllEvents() and searches it by id. A missing record is
  // reported as a test failure and an empty event is returned, so the test goes on to its
  // remaining checks.
  BatchableEvent onDisk(const platform::Uuid& id) {
    for (auto& e : store->getAllEvents()) {
      if (e.id == id) return e;
    }
    ADD_FAILURE() << "record not found";
    return {};
  }

  std::shared_ptr<BatchEventStorage> store;
};

TEST_F(BatchSessionsTest, WindowAnswerRewritesItsRecordsOfThatLaneOnly) {
  installWindow();
  const auto laneA = makeEvent(kLaneA, "STAMPED", 3, "OPEN");
  const auto laneB = makeEvent(kLaneB, "STAMPED", 2, "OPEN");
  // This record is waiting, not held: it has an empty session id and its state id belongs to no
  // window. It is the 1 in the count of {2, 1} below.
  const auto other = makeEvent(kLaneA, "", 1, "NOT-IN-WINDOW");
  for (const auto& e : {laneA, laneB, other}) ASSERT_TRUE(store->store(e));

  // Held: neither selected nor measured, but counted.
  EXPECT_TRUE(store->getEventsForBatch(kLaneA, 50, 0, {}).empty());
  EXPECT_EQ(store->thresholdMeasure(kLaneB, {}), (Measure{0, 0}));
  EXPECT_EQ(store->eventCount(kLaneA), (Count{2, 1}));

  LogCapture log;
  // The result counts rewritten records, not released ones. Lane B's record is released by the
  // same call, but the answer was given for lane A, so it is not rewritten and not counted.
  EXPECT_EQ(store->settleForegroundWindow(4, "ANSWER", std::string(kLaneA)), 1);
  EXPECT_TRUE(
      log.contains("Gave 1 queued events of the foreground window its answered session id"));

  const auto a = onDisk(laneA.id);
  EXPECT_EQ(a.metadata.sessionId, std::optional<std::string>("ANSWER"));
  EXPECT_EQ(EventConverter::stateSessionId(a.payload), std::optional<std::string>("ANSWER"));
  // The body is rewritten along with the metadata, and "ANSWER" is one character shorter than
  // "STAMPED", so the recorded size has to be taken again from the new payload.
  EXPECT_EQ(a.metadata.sizeInBytes, static_cast<std::int64_t>(a.payload.size()));
  EXPECT_EQ(a.metadata.createdAt, laneA.metadata.createdAt);
  EXPECT_EQ(a.requestId, laneA.requestId);
  EXPECT_EQ(onDisk(laneB.id), laneB);  // other lane keeps its id
  EXPECT_EQ(onDisk(other.id), other);  // not a member
  // Released: both lanes are selectable now.
  EXPECT_EQ(store->getEventsForBatch(kLaneA, 50, 0, {}).size(), 1u);
  EXPECT_EQ(store->getEventsForBatch(kLaneB, 50, 0, {}).size(), 1u);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
  // Settling again finds nothing held.
  EXPECT_EQ(store->settleForegroundWindow(4, "ANSWER", std::string(kLaneA)), 0);
}

TEST_F(BatchSessionsTest, UnansweredWindowReleasesItsRecordsUnchanged) {
  installWindow();
  const auto held = makeEvent(kLaneA, "STAMPED", 1, "OPEN");
  ASSERT_TRUE(store->store(held));
  // A missing and an empty session id both mean there is no answer, so nothing is rewritten and
  // the result is 0. The first round already releases the record, and the second must leave it as
  // it is.
  for (const auto& session : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(store->settleForegroundWindow(4, session, std::string(kLaneA)), 0);
  }
  EXPECT_EQ(onDisk(held.id), held);
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {}).count, 1);
  // No record is held for window 99, so settling it changes nothing, even with a usable session
  // id.
  EXPECT_EQ(store->settleForegroundWindow(99, "S", std::string(kLaneA)), 0);
}

TEST_F(BatchSessionsTest, RecordOfAnAnsweredWindowTakesTheAnswerAtOnce) {
  installWindow();
  const auto sameLane = makeEvent(kLaneA, "", 1, "ANSWERED");
  // The window was answered on lane A, so this lane B record must be stored exactly as given, with
  // its session id still empty.
  const auto otherLane = makeEvent(kLaneB, "", 1, "ANSWERED");
  const auto unanswered = makeEvent(kLaneA, "", 1, "UNANSWERED");
  for (const auto& e : {sameLane, otherLane, unanswered}) ASSERT_TRUE(store->store(e));

  const auto filled = onDisk(sameLane.id);
  EXPECT_EQ(filled.metadata.sessionId, std::optional<std::string>("WINDOW-S"));
  EXPECT_EQ(EventConverter::stateSessionId(filled.payload), std::optional<std::string>("WINDOW-S"));
  EXPECT_EQ(onDisk(otherLane.id), otherLane);
  EXPECT_EQ(onDisk(unanswered.id), unanswered);
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {}).count, 1);  // never held
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchSessionsTest, FillingGivesTheLanesWaitingRecordsTheSession) {
  const auto waiting = makeEvent(kLaneA, "", 3);
  // Has no body that a session id could be written into. It counts as waiting, and still does
  // after the fill, which is why the waiting count goes from 2 to 1 and not to 0.
  const auto bodiless = EventConverter::createBatchableEvent(APIEndpoint::Event(), std::nullopt,
                                                             kLaneA, kDefaultMaxEventAge);
  const auto stamped = makeEvent(kLaneA, "OWN", 2);
  const auto otherLane = makeEvent(kLaneB, "", 1);
  for (const auto& e : {waiting, bodiless, stamped, otherLane}) ASSERT_TRUE(store->store(e));

  // An empty session id fills nothing. Taking it as an answer would rewrite records that would
  // still be waiting afterwards.
  EXPECT_EQ(store->fillWaitingEvents(kLaneA, ""), 0);
  EXPECT_EQ(store->eventCount(kLaneA), (Count{3, 2}));
  LogCapture log;
  EXPECT_EQ(store->fillWaitingEvents(kLaneA, "FIRST"), 1);  // the bodiless one cannot be filled
  EXPECT_TRUE(log.contains("Filled 1 queued events with the lane's first session id"));
  EXPECT_EQ(onDisk(waiting.id).metadata.sessionId, std::optional<std::string>("FIRST"));
  EXPECT_EQ(onDisk(stamped.id), stamped);
  EXPECT_EQ(onDisk(otherLane.id), otherLane);
  EXPECT_EQ(store->eventCount(kLaneA), (Count{3, 1}));
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {}).count, 2);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchSessionsTest, LegacyRecordsWithoutALaneAreAdopted) {
  auto legacyWithSession = makeEvent(std::nullopt, "LEGACY", 2);
  // Only the metadata field is cleared, the body keeps "LEGACY". Adoption has to take the session
  // id from the body and write it into the metadata, as the check on the stored record shows.
  legacyWithSession.metadata.sessionId = std::nullopt;  // an older build wrote no session key
  const auto legacyWaiting = makeEvent(std::nullopt, std::nullopt, 1);
  const auto current = makeEvent(kLaneA, "S", 0);
  for (const auto& e : {legacyWithSession, legacyWaiting, current}) ASSERT_TRUE(store->store(e));

  EXPECT_EQ(store->adoptLegacyEvents(kLaneB), 2);
  // Both adopted records now count for lane B. The one without a session id in metadata or body is
  // the one waiting.
  EXPECT_EQ(store->eventCount(kLaneB), (Count{2, 1}));
  EXPECT_EQ(onDisk(legacyWithSession.id).metadata.sessionId, std::optional<std::string>("LEGACY"));
  EXPECT_EQ(onDisk(current.id), current);
  // The adopted records have a lane now, so a second pass finds nothing to do.
  EXPECT_EQ(store->adoptLegacyEvents(kLaneB), 0);
}

TEST_F(BatchSessionsTest, FailedRewriteLeavesTheOldRecordCounted) {
  const auto legacy = makeEvent(std::nullopt, "S", 1);
  ASSERT_TRUE(store->store(legacy));
  // Taken before the failing rewrite, because the counter must neither lose the old file's bytes
  // nor add those of a replacement that was not written.
  const auto before = store->getCurrentStorageSize();
  LogCapture log;
  // A lane that cannot be written as JSON text makes the rewrite fail.
  EXPECT_EQ(store->adoptLegacyEvents("lane\xff"), 0);
  EXPECT_TRUE(log.contains("Could not rewrite queued event " + legacy.id.uuidString()));
  EXPECT_EQ(store->getCurrentStorageSize(), before);
  EXPECT_EQ(onDisk(legacy.id), legacy);
}

}  // namespace
}  // namespace vernalo::testing
