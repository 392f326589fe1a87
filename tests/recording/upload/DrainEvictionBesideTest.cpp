// Caps while a send pass waits for its answer: the eviction beside the pass keeps the queue within
// its caps, never takes a file in flight or of the batch being read, and leaves the pass's answer
// to be applied as usual.
#include "DrainFixture.hpp"

#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

class DrainEvictionBeside : public ObservedLaneADrainTest {
 protected:
  static bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::ranges::find(names, name) != names.end();
  }
};

TEST_F(DrainEvictionBeside, RecordsQueuedPastTheCapsDuringAHeldUploadEvictTheOldestNotInFlight) {
  const auto first = place(store, "rec-a", static_cast<int>(Drain::kMaxRecords));
  ASSERT_TRUE(uploadsReach(sender, 1));  // the oldest ten, held in flight
  const std::vector<std::string> inFlight(first.begin(), first.begin() + 10);

  // The trigger the waiting pass turns away: 20 records past the count cap.
  const auto more = place(store, "rec-a", 20, kNowMs - 1000);
  quiesce();
  const auto left = queued(store);
  EXPECT_EQ(left.size(), static_cast<std::size_t>(Drain::kMaxRecords));
  EXPECT_EQ(dropped("count_cap"), 20);
  for (const auto& name : inFlight) EXPECT_TRUE(contains(left, name)) << "in flight: " << name;
  for (std::size_t i = 10; i < 30; ++i) {
    EXPECT_FALSE(contains(left, first[i])) << "the oldest not in flight go first: " << i;
  }
  for (const auto& name : more) EXPECT_TRUE(contains(left, name));
  EXPECT_EQ(sender.count(), 1u) << "the eviction sends nothing";

  // The held answer is applied as usual; the pass passes over its batches that were evicted.
  sender.settle(0, VernaloShotsAnswer::status(200));
  ASSERT_TRUE(uploadsReach(sender, 2));
  for (const auto& name : inFlight) EXPECT_FALSE(contains(queued(store), name)) << name;
  EXPECT_EQ(batches("sent"), 1);
  EXPECT_EQ(batches("abandoned"), 0) << "an evicted batch is no abandoned upload";
  EXPECT_EQ(sender.upload(1).items.size(), 10u);
  EXPECT_EQ(queued(store).size(), static_cast<std::size_t>(Drain::kMaxRecords) - 10);
}

TEST_F(DrainEvictionBeside, TheBatchThePassIsReadingIsNeverEvicted) {
  // The pass has chosen its first batch and is reading it when every record passes the age cap
  // and a caps request comes: the batch's files are not in flight yet, and stay all the same.
  auto disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed(disk);
  const auto names = place(store, "rec-a", 19);  // below the size trigger: no pass yet
  quiesce();
  std::atomic<int> readsOfFirst{0};
  disk->beforeEachRead([&, first = names.front()](const fs::path& path) {
    // Its mode was read while the pass prepared; the second read is the batch's.
    if (path.filename() != first || ++readsOfFirst != 2) return;
    wallMs = kNowMs + 169LL * 3'600'000;  // every record older than 168 hours
    drainA->startCapsPass();
  });
  drainA->requestFlush();
  ASSERT_TRUE(uploadsReach(sender, 1));
  disk->beforeEachRead(nullptr);

  EXPECT_EQ(readsOfFirst.load(), 2);
  EXPECT_EQ(sender.upload(0).items.size(), 10u) << "the chosen batch went out whole";
  EXPECT_EQ(dropped("age_cap"), 9);
  EXPECT_EQ(queued(store), std::vector<std::string>(names.begin(), names.begin() + 10));

  sender.settle(0, VernaloShotsAnswer::status(200));
  quiesce();
  EXPECT_TRUE(queued(store).empty());
  EXPECT_EQ(sender.count(), 1u) << "the second batch was evicted: nothing more to send";
  EXPECT_FALSE(drainA->isPassRunning());
}

}  // namespace
}  // namespace vernalo::testing
