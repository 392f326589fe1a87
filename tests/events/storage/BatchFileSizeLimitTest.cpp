// The event queue under a file-size limit lower than its byte cap: a record whose file the limit
// would refuse is refused with the file-size error before it evicts anything, by either way in
// (store(), and storeLater() through a group commit), leaving no file of its own; the records
// already queued stay, and the next record that fits is taken.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "events/storage/StorageTestSupport.hpp"
#include "support/common/FileSizeLimit.hpp"

namespace vernalo::testing {
namespace {

constexpr rlim_t kLimit = 16 * 1024;
constexpr std::size_t kMediumBytes = 10 * 1024;  // a record that fits under the limit
constexpr std::size_t kLargeBytes = 20 * 1024;   // past the limit, under the cap

using Outcome = std::expected<void, BatchStorageFailure>;
using Admission = std::function<Outcome(BatchEventStorage&, const BatchableEvent&)>;

struct Way {
  const char* name;
  Admission admit;
};

std::vector<Way> ways() {
  return {
      {"store",
       [](BatchEventStorage& store, const BatchableEvent& event) { return store.store(event); }},
      {"storeLater",
       [](BatchEventStorage& store, const BatchableEvent& event) -> Outcome {
         auto answer = std::make_shared<std::promise<BatchEventStorage::Stored>>();
         auto future = answer->get_future();
         store.storeLater(event, [answer](BatchEventStorage::Stored stored) {
           answer->set_value(std::move(stored));
         });
         if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
           ADD_FAILURE() << "no acknowledgement";
           return {};
         }
         auto stored = future.get();
         if (!stored) return std::unexpected(stored.error());
         return {};
       }},
  };
}

class BatchFileSizeLimitTest : public StorageTest {
 protected:
  BatchableEvent eventOf(std::size_t bytes, double ageSeconds) {
    auto event = makeEvent(kLaneA, "S", ageSeconds);
    event.payload = bodyWith("S", "STATE-1", std::string(bytes, 'x'));
    event.metadata.sizeInBytes = static_cast<std::int64_t>(event.payload.size());
    return event;
  }
  static std::int64_t encodedSize(const BatchableEvent& event) {
    return static_cast<std::int64_t>(event.encode()->size());
  }
  // Three records that fit under the limit, oldest first.
  std::vector<BatchableEvent> threeMedium() {
    return {eventOf(kMediumBytes, 30), eventOf(kMediumBytes, 20), eventOf(kMediumBytes, 10)};
  }
  // A store reporting to `drops` whose cap the records of `queued` fill, stored: a large record
  // would need two of them evicted.
  std::shared_ptr<BatchEventStorage> fullStore(DroppedEvents& drops,
                                               const std::vector<BatchableEvent>& queued) {
    auto store = makeStore(drops, 3 * encodedSize(queued[0]) + 1024);
    for (const auto& event : queued) EXPECT_TRUE(store->store(event));
    EXPECT_LT(encodedSize(eventOf(kLargeBytes, 0)), 3 * encodedSize(queued[0]));
    return store;
  }
};

TEST_F(BatchFileSizeLimitTest, ARecordPastTheLimitIsRefusedBeforeItEvictsAnything) {
  for (const auto& way : ways()) {
    SCOPED_TRACE(way.name);
    TestSandbox own;
    DroppedEvents drops;
    const auto queued = threeMedium();
    const auto large = eventOf(kLargeBytes, 0);
    auto store = fullStore(drops, queued);

    Outcome outcome;
    Outcome after;
    {
      ScopedFileSizeLimit limit(kLimit);
      outcome = way.admit(*store, large);
      // The next record that fits is taken (it evicts the oldest to make its room).
      after = way.admit(*store, eventOf(kMediumBytes, 0));
      EXPECT_EQ(ScopedFileSizeLimit::delivered(), 0) << "SIGXFSZ reached the host";
    }
    ASSERT_FALSE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<BatchStorageError>(outcome.error()));
    const auto& error = std::get<BatchStorageError>(outcome.error());
    EXPECT_EQ(error.kind, BatchStorageError::Kind::fileWriteFailed);
    ASSERT_TRUE(error.fileError.has_value());
    EXPECT_EQ(error.fileError->code, EFBIG);
    EXPECT_NE(error.description().find("file-size limit of 16384 bytes"), std::string::npos)
        << error.description();
    EXPECT_EQ(drops.count("write_failed"), 1);
    EXPECT_TRUE(after.has_value());
    // Only the record that fits evicted one to make its room; the refused one evicted none.
    EXPECT_EQ(drops.count("byte_cap"), 1);
    EXPECT_EQ(folderEntries().size(), 3U);
    EXPECT_FALSE(std::filesystem::exists(store->fileFor(queued[0].id)));
    EXPECT_TRUE(std::filesystem::exists(store->fileFor(queued[1].id)));
    EXPECT_TRUE(std::filesystem::exists(store->fileFor(queued[2].id)));
    EXPECT_FALSE(std::filesystem::exists(store->fileFor(large.id)));
    EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
  }
}

TEST_F(BatchFileSizeLimitTest, WithoutTheLimitTheSameRecordEvictsAndIsStored) {
  // The control: the large record does need the evictions the limit spares.
  for (const auto& way : ways()) {
    SCOPED_TRACE(way.name);
    TestSandbox own;
    DroppedEvents drops;
    auto store = fullStore(drops, threeMedium());
    EXPECT_TRUE(way.admit(*store, eventOf(kLargeBytes, 0)).has_value());
    EXPECT_EQ(drops.count("byte_cap"), 2);
    EXPECT_EQ(drops.count("write_failed"), 0);
  }
}

}  // namespace
}  // namespace vernalo::testing
