// Host data erasure: every record of every lane goes, live folders and markers stay, and nothing
// captured or sampled before it is written afterwards.
#include "StoreFixture.hpp"

namespace vernalo::testing {
namespace {

// Joined to a lane id, this names buffer and waiting folders that belong to no live store.
constexpr const char* kDeadGeneration = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

class RecordStoreErasure : public StoreTest {
 protected:
  // Record text with a non-empty session id, unlike the dead buffer's record below, whose session
  // id is empty.
  std::string resolved(const std::string& id) {
    return recordText(id, {{"sessionId", "s"}, {"k", 1}}, false);
  }
};

TEST_F(RecordStoreErasure, EveryRecordOfEveryLaneGoesAndTheTreeStays) {
  auto store = makeStore(kLaneL);
  store->prepare();
  // Start-up must finish before the dead folders are planted, because it sweeps dead waiting
  // folders itself and would change the count.
  settle(store);
  const auto deadBuffer = base() / "buffers" / (kLaneM.id() + "_" + kDeadGeneration);
  const auto deadWaiting = base() / "waiting" / (kLaneL.id() + "_" + kDeadGeneration);
  writeFile(store->bufferURL() / "own_1.json", resolved("own"));
  writeFile(base() / "records" / "home_2.json", resolved("home"));
  writeFile(base() / "lanes" / kLaneM.id() / "records" / "m_3.json", resolved("m"));
  writeFile(base() / "lanes" / kLaneM.id() / "endpoint", kLaneM.endpoint);
  writeFile(deadBuffer / "dead_4.json", recordText("dead", {{"sessionId", ""}}, true));
  writeFile(deadWaiting / "wait_5.json", "{}");
  // A plain file whose name is no buffer name: it is neither deleted nor counted.
  writeFile(base() / "buffers" / "notes", "not a buffer");

  store->purgeAllRecords();
  settle(store);
  // Folders still in use are emptied but kept, while the dead buffer and waiting folders below go
  // as a whole.
  for (const auto& folder :
       {store->bufferURL(), base() / "records", base() / "lanes" / kLaneM.id() / "records"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(names(folder).empty()) << folder;
  }
  EXPECT_FALSE(fs::exists(deadBuffer));
  EXPECT_FALSE(fs::exists(deadWaiting));
  EXPECT_TRUE(fs::exists(base() / "buffers" / "notes"));
  EXPECT_EQ(read(base() / "lane"), kLaneL.id());
  EXPECT_EQ(read(base() / "endpoint"), kLaneL.endpoint);
  EXPECT_EQ(read(base() / "lanes" / kLaneM.id() / "endpoint"), kLaneM.endpoint);
  // The five are own, home, m, dead and wait, so records in waiting folders count too.
  EXPECT_TRUE(
      log.contains("Screen recording erased 5 stored records of every lane (host data "
                   "erasure)"));
}

// The erasure is asked of the new store but must also cover the old one, whose close is still held
// up. The old buffer's record is first committed to the lane and then deleted there, so the
// retirement cannot bring it back after the erasure.
TEST_F(RecordStoreErasure, AClosingStoresRetirementIsCommittedThenDeleted) {
  auto old = makeStore(kLaneL);
  old->prepare();
  settle(old);
  writeFile(old->bufferURL() / "old_1.json", resolved("old"));
  old->bufferRecord(envelope(1000), stamp("waits"));  // holds the close task behind it
  old->close();
  auto fresh = makeStore(kLaneL);
  fresh->purgeAllRecords();
  settle(fresh);
  EXPECT_TRUE(
      log.contains("Screen recording committed 1 buffered records of a torn-down install "
                   "to its lane"));
  EXPECT_TRUE(names(base() / "records").empty());
  EXPECT_FALSE(fs::exists(old->bufferURL()));
  // Answering late must not revive the discarded write, so `records/` is checked again once the
  // old store settles.
  answer(0, kFullState);  // the discarded write's ask
  settle(old);
  EXPECT_TRUE(names(base() / "records").empty());
}

// An erasure drops queued writes but keeps the listing, whose caller is waiting for a reply. It
// also forgets host state asked for earlier, so an answer arriving late cannot resolve a later
// record.
TEST_F(RecordStoreErasure, WaitingWritesAreDroppedAndAnswersFromBeforeAreNeverRemembered) {
  auto store = makeStore(kLaneL);
  store->bufferRecord(envelope(1000), stamp("a"));
  store->bufferRecord(envelope(1001), stamp("b"));
  store->flushBufferToQueue();
  std::promise<std::size_t> listed;
  store->listQueueAfterPendingTasks(
      [&](std::vector<VernaloQueuedRecord> records) { listed.set_value(records.size()); });
  store->close();
  store->purgeAllRecords();
  // This get() blocks until the listing's callback runs, so a dropped listing would hang the test.
  // It finds 0 records because it runs after the deletion.
  EXPECT_EQ(listed.get_future().get(), 0u) << "the listing survives, after the deletion";
  settle(store);
  EXPECT_TRUE(log.contains("Screen recording discarded 3 waiting store tasks (host data erasure)"));
  answer(0, kFullState);
  settle(store);
  EXPECT_TRUE(names(store->bufferURL()).empty());

  // The old answer was not remembered: a new store's silent ask finds no state at its bound.
  auto fresh = makeStore(kLaneL);
  fresh->bufferRecord(envelope(2000), stamp("c"));
  // With its own ask unanswered, the new record is parked in the waiting folder. Had the old
  // answer been remembered, it would be in the buffer instead.
  advance(0.5);
  settle(fresh);
  EXPECT_EQ(names(fresh->waitingFolderURL()).size(), 1u);
  EXPECT_TRUE(names(fresh->bufferURL()).empty());
}

TEST_F(RecordStoreErasure, PurgeDirectoriesWorksWithNoLiveStore) {
  fs::create_directories(base() / "lane");  // unreadable marker: records/ is still emptied
  writeFile(base() / "records" / "home_1.json", resolved("home"));
  writeFile(base() / "lanes" / kLaneM.id() / "records" / "m_2.json", resolved("m"));
  // Here the folder name is the generation id alone, without a lane id, and it is still recognised
  // as a buffer.
  const auto deadBuffer = base() / "buffers" / kDeadGeneration;
  writeFile(deadBuffer / "dead_3.json", resolved("dead"));
  // Needs only the registry and the base folder. The three records counted are home, m and dead.
  Store::purgeDirectories(registry, base());
  EXPECT_TRUE(names(base() / "records").empty());
  EXPECT_TRUE(names(base() / "lanes" / kLaneM.id() / "records").empty());
  EXPECT_FALSE(fs::exists(deadBuffer));
  EXPECT_TRUE(
      log.contains("Screen recording erased 3 stored records from a previous process (host "
                   "data erasure)"));
  // Without this, the line logged by the first purge would still be found, and the check below
  // would fail.
  log.clear();
  Store::purgeDirectories(registry, base());
  EXPECT_FALSE(log.contains("Screen recording erased")) << "nothing deleted, nothing logged";
}

}  // namespace
}  // namespace vernalo::testing
