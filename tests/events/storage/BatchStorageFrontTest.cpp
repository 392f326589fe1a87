#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <thread>

#include "events/storage/BatchStorage.hpp"
#include "events/storage/StorageTestSupport.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

// A sandbox root in memory (tmpfs) where the system has one: the stress test checks consistency,
// not durability, and ten thousand fsync'ed writes to a disk would take minutes.
class MemorySandbox {
 public:
  MemorySandbox() : previous_(platform::Sandbox::root()) {
    const bool shm = std::filesystem::is_directory("/dev/shm");
    std::string pattern =
        (shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) /
        "vernalo-batch-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    if (!root_.empty()) platform::Sandbox::setRoot(root_);
  }
  ~MemorySandbox() {
    platform::Sandbox::setRoot(previous_);
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path root_;
};

class BatchStorageFrontTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    la.setLogLevel(LogLevel::info);  // ten thousand verbose lines would only slow the run
  }
  BatchStorageRouter::StoreMaker countingMaker() {
    return [this] {
      ++made;
      return makeStore();
    };
  }
  std::atomic<int> made{0};
};

TEST_F(BatchStorageFrontTest, EightThreadsLeaveAConsistentFolderAndCounter) {
  MemorySandbox memory;
  BatchStorageRouter front(countingMaker());
  // Completes the index on the empty folder, so the measure at the end reads the index that the
  // concurrent stores and removals kept, not a fresh load of the folder.
  ASSERT_EQ(front.thresholdMeasure(kLaneA, {}), (BatchEventStorage::ThresholdMeasure{0, 0}));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1250;  // 10,000 records in all
  std::barrier start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::vector<platform::Uuid>> kept(kThreads);
  std::vector<std::thread> threads;
  // The records differ only in their ids: making each from a body would cost more than storing it.
  const BatchableEvent templates[] = {makeEvent(kLaneB, "S"), makeEvent(kLaneA, "S")};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::vector<platform::Uuid> pending;
      for (int i = 0; i < kPerThread; ++i) {
        auto event = templates[t % 2];
        event.id = platform::Uuid::random();
        if (!front.store(event)) ++failures;
        pending.push_back(event.id);
        if (pending.size() == 4) {
          // Remove three of every four, keep one.
          if (!front.remove({pending[0], pending[1], pending[2]})) ++failures;
          kept[t].push_back(pending[3]);
          pending.clear();
        }
      }
      kept[t].insert(kept[t].end(), pending.begin(), pending.end());
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(made.load(), 1);
  std::vector<std::string> expected;
  for (const auto& ids : kept) {
    for (const auto& id : ids) expected.push_back(id.uuidString() + ".bevent");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folderEntries(), expected);
  EXPECT_EQ(front.getCurrentStorageSize(), recordBytesOnDisk());
  const auto perLane = static_cast<std::int64_t>(expected.size() / 2);
  EXPECT_EQ(
      front.thresholdMeasure(kLaneA, {}),
      (BatchEventStorage::ThresholdMeasure{perLane, perLane * templates[1].metadata.sizeInBytes}));
  EXPECT_EQ(
      front.thresholdMeasure(kLaneB, {}),
      (BatchEventStorage::ThresholdMeasure{perLane, perLane * templates[0].metadata.sizeInBytes}));
  ASSERT_TRUE(front.removeAll());
  EXPECT_TRUE(folderEntries().empty());
  EXPECT_EQ(front.getCurrentStorageSize(), 0);
  EXPECT_TRUE(front.getEventsForBatch(kLaneA, 50, 0, {}).empty());
}

TEST_F(BatchStorageFrontTest, ReentrantCallFromInsideTheStoreIsRefusedNotAwaited) {
  BatchStorageRouter front(countingMaker());
  std::optional<BatchStorageRouter::Result> innerStore;
  std::optional<BatchEventStorage::Counted> innerCount;
  window.set([&](const std::string&) -> ForegroundWindowMembership::Value {
    // Runs inside the store's block: calling the queue again could never start.
    innerStore = front.store(makeEvent(kLaneA, "INNER"));
    innerCount = front.eventCount(kLaneA);
    return ForegroundWindowMembership::None{};
  });
  LogCapture log;
  const auto outer = makeEvent(kLaneA, "OUTER");
  ASSERT_TRUE(front.store(outer));

  ASSERT_TRUE(innerStore.has_value());
  ASSERT_FALSE(*innerStore);
  EXPECT_EQ(std::get<BatchStorageError>(innerStore->error()).kind,
            BatchStorageError::Kind::reentrantCall);
  ASSERT_TRUE(innerCount.has_value());
  ASSERT_FALSE(innerCount->has_value()) << "a refused count is a failure, never zeros";
  EXPECT_EQ(std::get<BatchStorageError>(innerCount->error()).kind,
            BatchStorageError::Kind::reentrantCall);
  EXPECT_EQ(log.count("called from inside the queue's own work; refused"), 2);
  window.set(nullptr);
  EXPECT_EQ(front.getAllEvents(), std::vector<BatchableEvent>{outer});
}

TEST_F(BatchStorageFrontTest, FirstCallsOfSeveralThreadsMakeOneStore) {
  BatchStorageRouter front(countingMaker());
  constexpr int kThreads = 6;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_EQ(front.eventCount(kLaneA).value().all, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made.load(), 1);
}

TEST_F(BatchStorageFrontTest, ADefaultFrontUsesTheSandboxCachesFolder) {
  BatchStorageRouter front;
  const auto event = makeEvent(kLaneA, "S");
  ASSERT_TRUE(front.store(event));
  EXPECT_TRUE(std::filesystem::exists(folder() / (event.id.uuidString() + ".bevent")));
  EXPECT_EQ(VernaloEventQueueEndpoint::queueDirectory(), folder());
  ASSERT_TRUE(front.removeAll());
}

}  // namespace
}  // namespace vernalo::testing
