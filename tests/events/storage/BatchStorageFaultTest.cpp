// The event queue over a failing disk: write, sync and rename faults, a full disk and power cuts.
// Whatever happens, a record that store() acknowledged is never lost, a failed write leaves the
// previous file, and the queue's counter matches its folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "events/storage/StorageTestSupport.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using platform::FileOperation;

class BatchStorageFaultTest : public StorageTest {
 protected:
  std::set<std::string> storedIds(BatchEventStorage& store) {
    std::set<std::string> ids;
    for (const auto& event : store.getAllEvents()) ids.insert(event.id.uuidString());
    return ids;
  }

  // Temporary files of atomic writes left in the queue folder.
  std::int64_t leftoverTemporaries() const {
    const auto entries = folderEntries();
    return std::count_if(entries.begin(), entries.end(), [](const std::string& name) {
      return name.front() == '.' && name.ends_with(".tmp");
    });
  }

  std::shared_ptr<FaultyFileSystem> disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed{disk};
};

// One sandbox and one fault-injecting disk per case of a table: what a disk remembers of one
// sandbox never reaches the next.
struct FaultCaseScope {
  TestSandbox sandbox;
  std::shared_ptr<FaultyFileSystem> disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed{disk};
};

TEST_F(BatchStorageFaultTest, AcknowledgedRecordsSurviveEveryFault) {
  struct Case {
    const char* name;
    std::function<void(FaultyFileSystem&)> arm;
    std::set<int> refused;  // which of the five stores report fileWriteFailed
    int error;              // with this errno
    std::map<std::string, std::int64_t> drops;
    bool powerCut;
    std::size_t survivors;  // records in the reopened queue
  };
  const auto nth = [](FileOperation operation, int n, int error) {
    return [=](FaultyFileSystem& files) { files.failNth(operation, n, error); };
  };
  const std::vector<Case> cases = {
      {"third write fails",
       nth(FileOperation::write, 3, EIO),
       {2},
       EIO,
       {{"write_failed", 1}},
       false,
       4},
      {"second file sync fails",
       nth(FileOperation::syncFile, 2, EIO),
       {1},
       EIO,
       {{"write_failed", 1}},
       false,
       4},
      {"fourth create fails",
       nth(FileOperation::write, 4, EACCES),
       {3},
       EACCES,
       {{"write_failed", 1}},
       false,
       4},
      // The file is in place and read back, but the caller was not told it is stored.
      {"third folder sync fails", nth(FileOperation::syncFolder, 3, EIO), {2}, EIO, {}, false, 5},
      {"disk full from the third write",
       [](FaultyFileSystem& files) {
         files.failNth(FileOperation::write, 3, ENOSPC);
         files.failNth(FileOperation::write, 4, ENOSPC);
         files.failNth(FileOperation::write, 5, ENOSPC);
       },
       {2, 3, 4},
       ENOSPC,
       {{"disk_full", 3}},
       false,
       2},
      {"power cut", [](FaultyFileSystem&) {}, {}, 0, {}, true, 5},
      {"power cut after a failed write",
       nth(FileOperation::write, 2, ENOSPC),
       {1},
       ENOSPC,
       {{"disk_full", 1}},
       true,
       4},
      // The last record's name was never made durable: the power cut takes it, and it was never
      // acknowledged.
      {"power cut after the last folder sync failed",
       nth(FileOperation::syncFolder, 5, EIO),
       {4},
       EIO,
       {},
       true,
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultCaseScope scope;
    DroppedEvents drops;
    auto store = makeStore(drops);
    c.arm(*scope.disk);
    std::set<std::string> acknowledged;
    for (int i = 0; i < 5; ++i) {
      const auto event = makeEvent(kLaneA, "S", 10 - i);
      auto stored = store->store(event);
      EXPECT_EQ(stored.has_value(), !c.refused.contains(i)) << "store " << i;
      if (stored) {
        acknowledged.insert(event.id.uuidString());
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<BatchStorageError>(stored.error()));
      const auto& error = std::get<BatchStorageError>(stored.error());
      EXPECT_EQ(error.kind, BatchStorageError::Kind::fileWriteFailed);
      ASSERT_TRUE(error.fileError.has_value());
      EXPECT_EQ(error.fileError->code, c.error);
      EXPECT_NE(describe(stored.error()).find("Failed to write event file: "), std::string::npos);
    }
    for (const char* reason : {"write_failed", "disk_full"}) {
      EXPECT_EQ(drops.count(reason), c.drops.contains(reason) ? c.drops.at(reason) : 0) << reason;
    }
    EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
    scope.disk->clearFaults();
    if (c.powerCut) scope.disk->powerCut();

    auto reopened = makeStore();
    const auto survivors = storedIds(*reopened);
    EXPECT_EQ(survivors.size(), c.survivors);
    EXPECT_TRUE(std::includes(survivors.begin(), survivors.end(), acknowledged.begin(),
                              acknowledged.end()));
    EXPECT_EQ(drops.count("unreadable"), 0);  // nothing half-written is ever read back
    EXPECT_EQ(reopened->getCurrentStorageSize(), recordBytesOnDisk());
    EXPECT_EQ(leftoverTemporaries(), 0);
  }
}

TEST_F(BatchStorageFaultTest, FailedRewriteKeepsThePreviousFile) {
  for (const auto operation :
       {FileOperation::write, FileOperation::syncFile, FileOperation::rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    FaultCaseScope scope;
    auto store = makeStore();
    ASSERT_TRUE(store->store(makeEvent(kLaneA, "", 2)));
    ASSERT_TRUE(store->store(makeEvent(kLaneA, "", 1)));
    scope.disk->failNth(operation, 1, ENOSPC);
    LogCapture log;
    EXPECT_EQ(store->fillWaitingEvents(kLaneA, "S-1"), 1);
    EXPECT_EQ(log.count("Could not rewrite queued event "), 1);
    EXPECT_EQ(store->eventCount(kLaneA), (BatchEventStorage::EventCount{2, 1}));
    EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());

    scope.disk->powerCut();
    auto reopened = makeStore();
    EXPECT_EQ(reopened->eventCount(kLaneA), (BatchEventStorage::EventCount{2, 1}));
    EXPECT_EQ(leftoverTemporaries(), 0);
  }
}

TEST_F(BatchStorageFaultTest, ATornWriteLeftByAPowerCutIsNoRecordFileAndGoesQuietlyAtTheNextOpen) {
  auto store = makeStore();
  const auto before = makeEvent(kLaneA, "S", 3);
  ASSERT_TRUE(store->store(before));
  // A new record's sync fails and so does the removal of what was written: the file stays with
  // content never made durable, and the next record's folder sync makes its name durable too.
  disk->failNth(FileOperation::syncFile, 1, EIO);
  disk->failNth(FileOperation::remove, 1, EIO);
  const auto torn = makeEvent(kLaneA, "S", 2);
  EXPECT_FALSE(store->store(torn)) << "never acknowledged";
  const auto after = makeEvent(kLaneA, "S", 1);
  ASSERT_TRUE(store->store(after));
  disk->powerCut();
  // What the cut left of it is under its hidden temporary name, never under the record's own.
  const auto entries = folderEntries();
  EXPECT_EQ(std::find(entries.begin(), entries.end(), torn.id.uuidString() + ".bevent"),
            entries.end());
  ASSERT_EQ(leftoverTemporaries(), 1) << "the power cut left the torn write";

  LogCapture log;
  auto reopened = makeStore();
  EXPECT_EQ(storedIds(*reopened),
            (std::set<std::string>{before.id.uuidString(), after.id.uuidString()}));
  EXPECT_EQ(leftoverTemporaries(), 0) << "removed when the queue was opened";
  EXPECT_EQ(dropped.count("unreadable"), 0);
  EXPECT_EQ(log.count("Failed to load event"), 0);
  EXPECT_EQ(reopened->getCurrentStorageSize(), recordBytesOnDisk());
  EXPECT_EQ(reopened->eventCount(kLaneA), (BatchEventStorage::EventCount{2, 0}));
}

TEST_F(BatchStorageFaultTest, AStoreOverAnExistingRecordFileReplacesItAtomically) {
  // The id's file exists already (here: stored before): it is replaced through a temporary file,
  // so a failed replacement keeps the previous content.
  for (const auto operation :
       {FileOperation::write, FileOperation::syncFile, FileOperation::rename}) {
    SCOPED_TRACE(static_cast<int>(operation));
    FaultCaseScope scope;
    auto store = makeStore();
    const auto first = makeEvent(kLaneA, "S-1");
    ASSERT_TRUE(store->store(first));
    auto second = first;
    second.metadata.retryCount = 1;
    scope.disk->failNth(operation, 1, EIO);
    EXPECT_FALSE(store->store(second));
    scope.disk->powerCut();
    const auto kept = makeStore()->getAllEvents();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().metadata.retryCount, 0);
    EXPECT_EQ(leftoverTemporaries(), 0);
  }
}

TEST_F(BatchStorageFaultTest, RemovedRecordsStayRemovedAfterAPowerCut) {
  auto store = makeStore();
  const auto kept = makeEvent(kLaneA, "S");
  const auto sent = makeEvent(kLaneA, "S");
  ASSERT_TRUE(store->store(kept));
  ASSERT_TRUE(store->store(sent));
  ASSERT_TRUE(store->remove({sent.id}));
  disk->powerCut();
  EXPECT_EQ(storedIds(*makeStore()), std::set<std::string>{kept.id.uuidString()});
}

TEST_F(BatchStorageFaultTest, RecordTheSystemCannotReadNowIsKeptForALaterPass) {
  auto store = makeStore();
  ASSERT_TRUE(store->store(makeEvent(kLaneA, "S")));
  ASSERT_TRUE(store->store(makeEvent(kLaneA, "S")));
  for (const int error : {EIO, EMFILE}) {
    disk->failNth(FileOperation::read, 1, error);
    LogCapture log;
    EXPECT_EQ(store->getAllEvents().size(), 1u);
    EXPECT_EQ(log.count("kept for a later pass"), 1);
    EXPECT_EQ(store->getAllEvents().size(), 2u);
  }
  EXPECT_EQ(dropped.count("unreadable"), 0);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchStorageFaultTest, ACountOfAQueueThatCannotBeListedFailsInsteadOfAnsweringZero) {
  {
    auto writer = makeStore();
    ASSERT_TRUE(writer->store(makeEvent(kLaneA, "S")));
    writer->waitUntilIdle();
  }
  disk->failAlways(FileOperation::list, EACCES);
  auto store = makeStore();
  LogCapture log;
  const auto count = store->eventCount(kLaneA);
  ASSERT_FALSE(count.has_value()) << "never (0, 0) for a queue that could not be read";
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(count.error()));
  EXPECT_EQ(log.count(std::string("Could not count the events of lane ") + kLaneA + ": "), 1);

  disk->clearFaults();
  EXPECT_EQ(store->eventCount(kLaneA), (BatchEventStorage::EventCount{1, 0}));
}

}  // namespace
}  // namespace vernalo::testing
