/*
 * Tests how a lane's queued records are chosen for a batch, and how that choice differs from
 * measuring and counting the same records. The fixture opens a store for each test, put() queues
 * records with a chosen lane, session and age, and batch() returns the ids selected for lane A.
 * Selecting leaves live records queued, so a test has to call remove() before the next batch can
 * start further on.
 */
#include <gtest/gtest.h>

#include "events/storage/StorageTestSupport.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using Measure = BatchEventStorage::ThresholdMeasure;
using Count = BatchEventStorage::EventCount;

class BatchSelectionTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = makeStore();
  }
  // A negative bodySize keeps the size makeEvent() recorded. Any other value replaces just the
  // recorded size and leaves the payload alone, so byte limits can be tested without building
  // large bodies. A larger age means an older record.
  BatchableEvent put(std::optional<std::string> lane, std::optional<std::string> session,
                     double age, std::int64_t bodySize = -1) {
    auto event = makeEvent(std::move(lane), std::move(session), age);
    if (bodySize >= 0) event.metadata.sizeInBytes = bodySize;
    EXPECT_TRUE(store->store(event));
    return event;
  }
  static std::vector<platform::Uuid> ids(const std::vector<BatchableEvent>& events) {
    std::vector<platform::Uuid> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
  }
  std::vector<platform::Uuid> batch(std::int64_t maxCount = 50, std::int64_t maxSize = 32768,
                                    const UuidSet& excluding = {}) {
    return ids(store->getEventsForBatch(kLaneA, maxCount, maxSize, excluding));
  }

  std::shared_ptr<BatchEventStorage> store;
};

TEST_F(BatchSelectionTest, BatchHoldsOneSessionOldestFirst) {
  const auto a1 = put(kLaneA, "A", 30);
  const auto b1 = put(kLaneA, "B", 20);
  // Same session as a1, but b1 lies between them in age. The batch ends at the first change of
  // session, so a2 is not pulled forward into a1's batch and comes last, after b1.
  const auto a2 = put(kLaneA, "A", 10);
  LogCapture log;
  EXPECT_EQ(batch(), std::vector<platform::Uuid>{a1.id});
  EXPECT_TRUE(log.contains("Selected 1 events of one session for a batch, total size: "));
  ASSERT_TRUE(store->remove({a1.id}));
  EXPECT_EQ(batch(), std::vector<platform::Uuid>{b1.id});
  ASSERT_TRUE(store->remove({b1.id}));
  EXPECT_EQ(batch(), std::vector<platform::Uuid>{a2.id});
}

TEST_F(BatchSelectionTest, OneSelectionJudgesEveryRecordAtOneInstant) {
  // Records that expire at the very instant the selection reads the clock are all still live,
  // however long the selection takes over them.
  const auto expiry = clock->now() + std::chrono::seconds(60);
  std::vector<platform::Uuid> stored;
  for (int i = 0; i < 3; ++i) {
    // Ages 3, 2 and 1 make the order of storing the same as oldest first, so the stored ids can be
    // compared directly with the selection.
    auto event = makeEvent(kLaneA, "S", 3 - i);
    event.metadata.expiresAt = referenceSeconds(expiry);
    ASSERT_TRUE(store->store(event));
    stored.push_back(event.id);
  }
  // The clock is moved to the expiry instant before the ticking clock is wrapped around it. If the
  // selection read the time again for each record, the one-second steps would carry later records
  // past their expiry and they would be dropped under "age_cap".
  clock->setNow(expiry);
  platform::Clock::install(std::make_shared<TickingClock>(clock.get(), std::chrono::seconds(1)));
  const auto selected = batch();
  // Puts the fixture's own clock back before the checks, so nothing after the selection runs on
  // ticking time.
  platform::Clock::install(clock.get());
  EXPECT_EQ(selected, stored);
  EXPECT_EQ(dropped.count("age_cap"), 0);
}

TEST_F(BatchSelectionTest, CountAndByteCapsAlwaysTakeAtLeastOne) {
  const auto first = put(kLaneA, "S", 30, 20000);
  const auto second = put(kLaneA, "S", 20, 20000);
  // The running totals are 20000, 40000 and 40100 bytes, which the limits in the table below are
  // chosen around. With a limit of 40000 the second record still fits and this one does not.
  const auto third = put(kLaneA, "S", 10, 100);
  struct Case {
    std::int64_t maxCount;
    std::int64_t maxSize;
    std::vector<platform::Uuid> expected;
  };
  const std::vector<Case> cases = {
      {50, 32768, {first.id}},  // 20000 + 20000 exceeds the bytes
      {50, 10, {first.id}},     // one larger than maxSize goes alone
      {0, 0, {first.id}},       // a count of 0 or less means one
      {-3, 0, {first.id}},
      {2, 0, {first.id, second.id}},       // no byte limit
      {50, 40000, {first.id, second.id}},  // exactly at the byte cap
      {50, 40100, {first.id, second.id, third.id}},
  };
  // The cases can share one queue because a selection removes none of these records, so each
  // starts again from the oldest.
  for (const auto& c : cases) {
    EXPECT_EQ(batch(c.maxCount, c.maxSize), c.expected) << c.maxCount << "/" << c.maxSize;
  }
}

TEST_F(BatchSelectionTest, NeverSelectsWaitingHeldExcludedOtherLaneOrLaneless) {
  put(kLaneA, "", 60);  // waiting: empty session id
  auto stamped = makeEvent(kLaneA, std::nullopt, 55);
  stamped.metadata.sessionId = "";  // the present, empty field wins over the body
  stamped.payload = bodyWith("IN-BODY");
  ASSERT_TRUE(store->store(stamped));
  put(kLaneB, "S", 50);        // another lane
  put(std::nullopt, "S", 45);  // no lane
  const auto excluded = put(kLaneA, "S", 40);
  // Reports window 7 as open for the state id "HELD", which keeps that record out of selection and
  // measure although it has a lane and a session. Other state ids belong to no window.
  window.set([](const std::string& id) -> ForegroundWindowMembership::Value {
    if (id == "HELD") return ForegroundWindowMembership::Open{7};
    return ForegroundWindowMembership::None{};
  });
  auto held = makeEvent(kLaneA, "S", 35, "HELD");
  ASSERT_TRUE(store->store(held));
  const auto ready = put(kLaneA, "S", 30);

  EXPECT_EQ(batch(50, 0, {excluded.id}), std::vector<platform::Uuid>{ready.id});
  // With the excluded id passed in, just the ready record is measured. Without it the count is 2,
  // the excluded and the ready one, so an exclusion lasts for a single call.
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {excluded.id}),
            (Measure{1, ready.metadata.sizeInBytes}));
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {}).count, 2);
  // Counting sees every record of the lane, held and waiting ones included.
  EXPECT_EQ(store->eventCount(kLaneA), (Count{5, 2}));
  EXPECT_EQ(store->eventCount(kLaneB), (Count{1, 0}));
  EXPECT_EQ(store->laneIds(), (std::set<std::string>{kLaneA, kLaneB}));
}

TEST_F(BatchSelectionTest, ExpiredRecordsAreDeletedBySelectionOnly) {
  auto expired = makeEvent(kLaneB, "S", 10);
  expired.metadata.expiresAt = referenceSeconds(clock->now()) + 5;
  ASSERT_TRUE(store->store(expired));
  auto atTheEdge = makeEvent(kLaneA, "S", 10);
  atTheEdge.metadata.expiresAt = referenceSeconds(clock->now()) + 10;
  ASSERT_TRUE(store->store(atTheEdge));
  // Now the lane B record is 5 seconds past its expiry, while the lane A record is exactly at its
  // own.
  clock->advance(std::chrono::seconds(10));

  // The measure passes over it, the count still counts it.
  EXPECT_EQ(store->thresholdMeasure(kLaneB, {}), (Measure{0, 0}));
  EXPECT_EQ(store->eventCount(kLaneB), (Count{1, 0}));
  EXPECT_EQ(dropped.count("age_cap"), 0);
  // Selecting lane A deletes lane B's expired record; a record at its expiry instant is still live.
  EXPECT_EQ(batch(), std::vector<platform::Uuid>{atTheEdge.id});
  EXPECT_EQ(dropped.count("age_cap"), 1);
  EXPECT_EQ(store->eventCount(kLaneB), (Count{0, 0}));
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchSelectionTest, EmptyQueueGivesNothingAndLogsNothing) {
  LogCapture log;
  EXPECT_TRUE(batch().empty());
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {}), (Measure{0, 0}));
  EXPECT_EQ(store->eventCount(kLaneA), (Count{0, 0}));
  EXPECT_FALSE(log.contains("Selected"));
}

TEST_F(BatchSelectionTest, MeasureAfterRestartBuildsTheIndexFromDisk) {
  put(kLaneA, "S", 10, 7);
  put(kLaneA, "T", 5, 11);
  put(kLaneA, "", 1, 13);
  // A second store over the same folder, asked for a measure before anything else has been called
  // on it. The sum is 7 + 11 = 18, as the 13-byte record has an empty session id and is still
  // waiting.
  auto reopened = makeStore();
  EXPECT_EQ(reopened->thresholdMeasure(kLaneA, {}), (Measure{2, 18}));
}

}  // namespace
}  // namespace vernalo::testing
