// What the queue says when its caps drop records: at most one warning line per lane and reason in
// any second, each with how many went and the creation times of the oldest and newest of them,
// while the dropped-events metrics count every record.

#include <gtest/gtest.h>

#include <string>

#include "events/storage/StorageTestSupport.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

class BatchEvictionLinesTest : public StorageTest {
 protected:
  std::int64_t eachSize() {
    return static_cast<std::int64_t>(makeEvent(kLaneA, "S").encode()->size());
  }
  // The byte cap's line of `count` records of `lane` created from `oldest` to `newest`.
  std::string evicted(int count, const char* lane, const char* oldest, const char* newest) const {
    return "Evicted " + std::to_string(count) + " queued events of lane " + lane +
           ": the queue reached its cap of " + std::to_string(cap) + " bytes; created " + oldest +
           " to " + newest;
  }
  std::int64_t cap = 0;
};

// The manual clock starts at 2026-01-01T00:00:00Z; makeEvent's ages count back from there.
TEST_F(BatchEvictionLinesTest, EvictionsOfALaneWithinASecondFoldIntoOneLine) {
  LogCapture log;
  cap = 3 * eachSize();
  auto store = makeStore(cap);
  for (const double age : {50.0, 40.0, 30.0})
    ASSERT_TRUE(store->store(makeEvent(kLaneA, "S", age)));

  // Three evictions in one second: the first is told at once, the other two wait for its end.
  for (const double age : {3.0, 2.0, 1.0}) ASSERT_TRUE(store->store(makeEvent(kLaneA, "S", age)));
  EXPECT_EQ(dropped.count("byte_cap"), 3) << "the metrics count every record";
  EXPECT_EQ(log.count("Evicted "), 1);
  EXPECT_TRUE(log.contains(evicted(1, kLaneA, "2025-12-31T23:59:10Z", "2025-12-31T23:59:10Z")));

  clock->advance(std::chrono::milliseconds(999));
  store->waitUntilIdle();
  EXPECT_EQ(log.count("Evicted "), 1);
  clock->advance(std::chrono::milliseconds(1));
  store->waitUntilIdle();
  EXPECT_EQ(log.count("Evicted "), 2);
  EXPECT_TRUE(log.contains(evicted(2, kLaneA, "2025-12-31T23:59:20Z", "2025-12-31T23:59:30Z")));

  // A second later with nothing folded, the next eviction is told at once again.
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(store->store(makeEvent(kLaneA, "S")));
  EXPECT_EQ(log.count("Evicted "), 3);
  EXPECT_EQ(dropped.count("byte_cap"), 4);
}

TEST_F(BatchEvictionLinesTest, EachLaneAndReasonHasLinesOfItsOwn) {
  LogCapture log;
  cap = 3 * eachSize();
  auto store = makeStore(cap);
  // Lane A's oldest record outlived its maximum age (three days by default); lane B's are the
  // oldest live ones.
  auto expired = makeEvent(kLaneA, "S", limits.maxEventAge() + 5);
  expired.metadata.expiresAt -= limits.maxEventAge() + 5;
  ASSERT_TRUE(store->store(expired));
  ASSERT_TRUE(store->store(makeEvent(kLaneB, "S", 20)));
  ASSERT_TRUE(store->store(makeEvent(kLaneB, "S", 10)));

  // Within one second: the expired record goes by its age, then lane B's two by the cap, then the
  // first new record of lane A by the cap. The first of each lane and reason is told at once.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store->store(makeEvent(kLaneA, "S")));
  EXPECT_EQ(dropped.count("age_cap"), 1);
  EXPECT_EQ(dropped.count("byte_cap"), 3);
  EXPECT_TRUE(log.contains(std::string("Deleted 1 queued events of lane ") + kLaneA +
                           ": older than their maximum age; created 2025-12-28T23:59:55Z to "
                           "2025-12-28T23:59:55Z"));
  EXPECT_TRUE(log.contains(evicted(1, kLaneB, "2025-12-31T23:59:40Z", "2025-12-31T23:59:40Z")));
  EXPECT_TRUE(log.contains(evicted(1, kLaneA, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z")));
  EXPECT_EQ(log.count("Evicted "), 2) << "lane B's second eviction is folded";

  clock->advance(std::chrono::seconds(1));
  store->waitUntilIdle();
  EXPECT_TRUE(log.contains(evicted(1, kLaneB, "2025-12-31T23:59:50Z", "2025-12-31T23:59:50Z")));
  EXPECT_EQ(log.count("Evicted "), 3);
}

}  // namespace
}  // namespace vernalo::testing
