// Faults on the way of ownership: a lock that cannot be taken, a take-over whose move fails.
// Neither loses a record nor gives one to two owners: a store that cannot lock still keeps what it
// writes, but takes nothing of others; a record whose move failed waits where it was for the next
// try.
#include <cerrno>
#include <set>

#include "StoreFixture.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

// A queue tree left by a process that is gone: no one holds its lock.
constexpr const char* kDeadOwner = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

class RecordStoreOwnershipFaults : public StoreTest {
 protected:
  fs::path deadTree() const { return base() / "queues" / kDeadOwner; }
  // Two records the dead process had queued on the home lane.
  void plantDeadQueue() {
    for (const char* name : {"dead_0190a000-0000-7000-8000-000000000001.json",
                             "dead_0190a000-0000-7000-8000-000000000002.json"}) {
      writeFile(deadTree() / "records" / name, recordText("dead", {{"sessionId", "s"}}, false));
    }
  }
  static std::multiset<std::string> ids(const std::vector<VernaloQueuedRecord>& listing) {
    std::multiset<std::string> out;
    for (const auto& record : listing) out.insert(record.recordingId);
    return out;
  }
};

TEST_F(RecordStoreOwnershipFaults, AStoreThatCannotLockKeepsWhatItWritesAndTakesNothing) {
  plantDeadQueue();
  auto disk = std::make_shared<FaultyFileSystem>();
  std::shared_ptr<Store> store;
  {
    ScopedFileSystem installed(disk);
    disk->failAlways(platform::FileOperation::lock, EMFILE);
    store = makeStore(kLaneL);
    store->prepare();
    for (int i = 0; i < 3; ++i) store->bufferRecord(envelope(1000 + i), stamp("own"));
    for (std::size_t n = 0; n < askCount(); ++n) answer(n, kFullState);
    store->flushBufferToQueue();
    settle(store);
    EXPECT_EQ(ids(list(store)), (std::multiset<std::string>{"own", "own", "own"}))
        << "its records queued all the same, and nothing of the dead process taken";
    EXPECT_EQ(names(deadTree() / "records").size(), 2u);
  }
  EXPECT_EQ(log.count("Screen recording cannot hold its buffer's lock"), 1);
  EXPECT_EQ(log.count("Screen recording cannot hold its queue's lock"), 1);
  EXPECT_EQ(dropped("write_failed"), 0);

  // Once the locks can be taken, the next listing takes the dead process's queue over, once.
  EXPECT_EQ(ids(list(store)), (std::multiset<std::string>{"own", "own", "own", "dead", "dead"}));
  EXPECT_FALSE(fs::exists(deadTree()));
  EXPECT_FALSE(fs::exists(recordstore::lockFileOf(deadTree())));
  EXPECT_EQ(ids(list(store)), (std::multiset<std::string>{"own", "own", "own", "dead", "dead"}));
}

TEST_F(RecordStoreOwnershipFaults, ATakeOverWhoseMoveFailsLeavesTheRecordForTheNextListing) {
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  plantDeadQueue();
  auto disk = std::make_shared<FaultyFileSystem>();
  {
    ScopedFileSystem installed(disk);
    disk->failNth(platform::FileOperation::rename, 1, EIO);
    EXPECT_EQ(ids(list(store)), std::multiset<std::string>{"dead"});
  }
  EXPECT_EQ(log.count("Screen recording could not take over a queued record"), 1);
  EXPECT_EQ(names(deadTree() / "records").size(), 1u) << "it waits where it was";
  EXPECT_TRUE(fs::exists(recordstore::lockFileOf(deadTree())));

  EXPECT_EQ(ids(list(store)), (std::multiset<std::string>{"dead", "dead"}));
  EXPECT_FALSE(fs::exists(deadTree())) << "emptied, then removed with its lock file";
  EXPECT_FALSE(fs::exists(recordstore::lockFileOf(deadTree())));
  EXPECT_EQ(dropped("write_failed"), 0);
  EXPECT_EQ(dropped("unreadable"), 0);
}

}  // namespace
}  // namespace vernalo::testing
