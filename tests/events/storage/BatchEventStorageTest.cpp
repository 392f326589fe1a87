/*
 * Exercises the on-disk event queue, where each record is one file and a running counter tracks
 * the bytes held. Records go in through store, which encodes them, makes room under the byte cap
 * and writes the file; they come back through getAllEvents and leave through remove, removeAll,
 * eviction or expiry. Many tests compare the counter with the files themselves, since the two must
 * agree. Others plant files before a store is made, because opening a store reads the folder. The
 * fixture supplies the clock, the folder and a tally of dropped events by reason.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "core/config/BatchingConfiguration.hpp"
#include "events/storage/StorageTestSupport.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

namespace fs = std::filesystem;

// Adds size and raw-file helpers to the shared storage fixture. Files written with writeFile
// bypass the store and its counter, which is how the tests plant damaged or foreign files.
class BatchEventStorageTest : public StorageTest {
 protected:
  static std::int64_t fileSize(const BatchEventStorage& store, const BatchableEvent& event) {
    return static_cast<std::int64_t>(fs::file_size(store.fileFor(event.id)));
  }
  // This is the size the byte cap is measured in. The encoded value is dereferenced unchecked, so
  // the event has to be encodable.
  static std::int64_t encodedSize(const BatchableEvent& event) {
    return static_cast<std::int64_t>(event.encode()->size());
  }
  static void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
};

TEST_F(BatchEventStorageTest, StoredRecordIsOneOwnerOnlyFileNamedByItsUpperCaseId) {
  auto store = makeStore();
  const auto event = makeEvent(kLaneA, "S1");
  ASSERT_TRUE(store->store(event));

  const std::string name = event.id.uuidString() + ".bevent";
  EXPECT_EQ(folderEntries(), std::vector<std::string>{name});
  const auto path = folder() / name;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask keeps the nine permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto bytes = platform::FileSystem::shared()->readFile(path, BatchEventStorage::kMaxEventFileSize);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(BatchableEvent::decode(*bytes).value(), event);
  EXPECT_EQ(store->getCurrentStorageSize(), static_cast<std::int64_t>(bytes->size()));
  EXPECT_EQ(store->getAllEvents(), std::vector<BatchableEvent>{event});
}

TEST_F(BatchEventStorageTest, CounterAfterRestartEqualsTheRecordFilesOnDisk) {
  {
    auto store = makeStore();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->store(makeEvent(kLaneA, "S", i)));
    // One record is removed so that the reopened store has to count four files, not the five once
    // written. The inner scope ends the first store before the folder is opened again.
    ASSERT_TRUE(store->remove({store->getAllEvents().front().id}));
  }
  writeFile(folder() / "notes.txt", "not counted");
  auto reopened = makeStore();
  EXPECT_EQ(reopened->getCurrentStorageSize(), recordBytesOnDisk());
  EXPECT_GT(reopened->getCurrentStorageSize(), 0);
}

TEST_F(BatchEventStorageTest, CapEvictsOldestCreatedFirstAcrossLanes) {
  // The last argument is the age in seconds, so 30 is the oldest. This record is in another lane
  // than the incoming one, which shows that eviction looks across lanes.
  const auto oldestB = makeEvent(kLaneB, "S", 30);
  const auto middleA = makeEvent(kLaneA, "S", 20);
  const auto newestA = makeEvent(kLaneA, "S", 10);
  const auto incoming = makeEvent(kLaneA, "S", 0);
  // Room for exactly three records of this size.
  const std::int64_t each = encodedSize(incoming);
  // The cap fits exactly three records only if their sizes are equal. At 400 bytes each the cap
  // would be 1200; the fourth record would make it 1600, and dropping one brings it back to 1200.
  ASSERT_EQ(encodedSize(oldestB), each);
  auto store = makeStore(3 * each);
  // Stored out of age order: eviction follows createdAt, not arrival.
  for (const auto& e : {newestA, oldestB, middleA}) ASSERT_TRUE(store->store(e));
  EXPECT_EQ(store->getCurrentStorageSize(), 3 * each);
  EXPECT_EQ(dropped.count("byte_cap"), 0);

  ASSERT_TRUE(store->store(incoming));
  auto ids = [&] {
    std::vector<platform::Uuid> out;
    for (const auto& e : store->getAllEvents()) out.push_back(e.id);
    return out;
  }();
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), oldestB.id), 0);
  EXPECT_EQ(dropped.count("byte_cap"), 1);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchEventStorageTest, RecordThatFillsTheCapExactlyEvictsNothing) {
  const auto first = makeEvent(kLaneA, "S", 10);
  const auto second = makeEvent(kLaneA, "S", 0);
  // The cap is the exact sum of both records, so reaching the limit is still allowed. A check that
  // required the total to stay below the cap would evict the first record here.
  auto store = makeStore(encodedSize(first) + encodedSize(second));
  ASSERT_TRUE(store->store(first));
  ASSERT_TRUE(store->store(second));
  EXPECT_EQ(store->getAllEvents().size(), 2u);
  EXPECT_EQ(dropped.count("byte_cap"), 0);
}

TEST_F(BatchEventStorageTest, RecordLargerThanTheWholeCapIsAdmittedWithoutWipingTheQueue) {
  const auto small = makeEvent(kLaneA, "S", 10);
  // The cap is twice the small record, while the payload below is three times its size. Evicting
  // the whole queue would still not make room, so the store keeps both records and lets the
  // counter go above the cap.
  auto store = makeStore(encodedSize(small) * 2);
  ASSERT_TRUE(store->store(small));
  auto huge = makeEvent(kLaneB, "S");
  huge.payload =
      bodyWith("S", "STATE-1", std::string(static_cast<std::size_t>(encodedSize(small)) * 3, 'x'));
  // The recorded size is set again because the payload was replaced after the event was built.
  huge.metadata.sizeInBytes = static_cast<std::int64_t>(huge.payload.size());

  ASSERT_TRUE(store->store(huge));
  EXPECT_EQ(store->getAllEvents().size(), 2u);
  EXPECT_EQ(dropped.count("byte_cap"), 0);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchEventStorageTest, ExpiredRecordsMakeRoomBeforeEviction) {
  const auto expired = makeEvent(kLaneA, "S", 10);
  auto stillLive = makeEvent(kLaneA, "S", 5);
  auto store = makeStore(encodedSize(expired) + encodedSize(stillLive));
  auto shortLived = expired;
  shortLived.metadata.expiresAt = referenceSeconds(clock->now()) - 1;
  ASSERT_TRUE(store->store(shortLived));
  ASSERT_TRUE(store->store(stillLive));
  // The cap has room for two records, so a third needs one to go. The expired one leaves under
  // "age_cap" and frees the space, which is why nothing is charged to "byte_cap" and the live
  // record stays.
  ASSERT_TRUE(store->store(makeEvent(kLaneA, "S")));
  EXPECT_EQ(dropped.count("age_cap"), 1);
  EXPECT_EQ(dropped.count("byte_cap"), 0);
  EXPECT_EQ(store->getAllEvents().size(), 2u);
}

TEST_F(BatchEventStorageTest, FailedWriteReachesTheCallerAndChangesNothing) {
  auto store = makeStore();
  const auto event = makeEvent(kLaneA, "S");
  // A folder in the record's place makes the final rename fail, whoever runs the test.
  fs::create_directory(store->fileFor(event.id));
  auto result = store->store(event);
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<BatchStorageError>(result.error()));
  const auto& error = std::get<BatchStorageError>(result.error());
  EXPECT_EQ(error.kind, BatchStorageError::Kind::fileWriteFailed);
  // EISDIR is what a rename reports when a file would replace a folder. It shows that the cause
  // from the file layer is carried up inside the storage error.
  EXPECT_EQ(error.fileError->code, EISDIR);
  EXPECT_EQ(dropped.count("write_failed"), 1);
  // The record was not admitted, so neither the byte counter nor the lane's threshold measure may
  // have moved.
  EXPECT_EQ(store->getCurrentStorageSize(), 0);
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {}), (BatchEventStorage::ThresholdMeasure{0, 0}));
  // The stray folder is neither read as a record nor deleted.
  EXPECT_TRUE(store->getAllEvents().empty());
  EXPECT_TRUE(fs::is_directory(store->fileFor(event.id)));
}

TEST_F(BatchEventStorageTest, UnencodableRecordFailsWithEncodingError) {
  auto store = makeStore();
  auto event = makeEvent(kLaneA, "S");
  // The byte ff cannot occur in valid UTF-8, so the string has no JSON form and encoding fails.
  event.type = "bad\xff";
  auto result = store->store(event);
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<BatchStorageError>(result.error()));
  EXPECT_EQ(std::get<BatchStorageError>(result.error()).kind,
            BatchStorageError::Kind::eventEncodingFailed);
  // The folder has to be empty, so a failed encoding may not leave even a temporary file behind.
  EXPECT_TRUE(folderEntries().empty());
}

TEST_F(BatchEventStorageTest, DamagedFilesAreDroppedAsUnreadableAndOthersLeftAlone) {
  const fs::path corpus = VERNALO_QUEUE_CORPUS_DIR;
  std::int64_t damaged = 0;
  {
    auto seed = makeStore();  // creates the folder
  }
  for (const auto& entry : fs::directory_iterator(corpus)) {
    fs::copy_file(entry.path(), folder() / entry.path().filename());
    ++damaged;
  }
  // Guards against an empty corpus folder, with which the test would pass without having met a
  // damaged file.
  ASSERT_GE(damaged, 10);
  // Sound records under a name other than "<UPPER-ID>.bevent" could never be removed, so they
  // count as unreadable too (the lower-case copy duplicates a record under its proper name); the
  // record under its own name stays.
  const auto twin = makeEvent(kLaneA, "S");
  const std::string twinBytes = *twin.encode();
  writeFile(folder() / (twin.id.uuidString() + ".bevent"), twinBytes);
  writeFile(folder() / "copy.bevent", twinBytes);
  writeFile(folder() / (twin.id.lowercaseString() + ".bevent"), twinBytes);
  // Three files were written from the one record but only two count as damaged: the one under its
  // proper name is sound.
  damaged += 2;
  // The id inside is read in any case: a lower-case id under its upper-case name is sound.
  const auto lowerInside = makeEvent(kLaneA, "S");
  auto lowerJson = lowerInside.toJson();
  lowerJson["id"] = lowerInside.id.lowercaseString();
  writeFile(folder() / (lowerInside.id.uuidString() + ".bevent"), *json::encode(lowerJson));
  // A record alone under the lower-case form of its own id is moved to its proper name and kept.
  const auto lowerNamed = makeEvent(kLaneA, "S");
  writeFile(folder() / (lowerNamed.id.lowercaseString() + ".bevent"), *lowerNamed.encode());
  writeFile(folder() / ".hidden.bevent", "junk");
  writeFile(folder() / "KEEP.BEVENT", "junk");
  writeFile(folder() / "endpoint", "https://old.example.com");

  // The store reads its folder once when it is made: that is where the damage is met.
  LogCapture log;
  auto store = makeStore();
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
  const auto good = makeEvent(kLaneA, "S");
  ASSERT_TRUE(store->store(good));

  auto loaded = store->getAllEvents();
  // Both lists are sorted by id because the order of loading is not what is checked here.
  std::sort(loaded.begin(), loaded.end(),
            [](const auto& a, const auto& b) { return a.id.uuidString() < b.id.uuidString(); });
  auto expected = std::vector<BatchableEvent>{good, twin, lowerInside, lowerNamed};
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.id.uuidString() < b.id.uuidString(); });
  EXPECT_EQ(loaded, expected);
  // The tally and the log have to agree: a damaged file is counted once and reported once.
  EXPECT_EQ(dropped.count("unreadable"), damaged);
  EXPECT_EQ(log.count("Failed to load event from "), damaged);
  EXPECT_TRUE(log.contains("Renamed event file " + lowerNamed.id.lowercaseString() + ".bevent to " +
                           lowerNamed.id.uuidString() + ".bevent"));
  EXPECT_TRUE(
      log.contains("Failed to load event from copy.bevent: Failed to decode event: file "
                   "name does not match the record's id " +
                   twin.id.uuidString()));
  // The corpus files and the two misnamed copies are gone from the folder. The three foreign
  // entries stay because a leading dot, an upper-case ending or a missing ending means that the
  // name is not that of a record.
  std::vector<std::string> kept{".hidden.bevent",
                                good.id.uuidString() + ".bevent",
                                twin.id.uuidString() + ".bevent",
                                lowerInside.id.uuidString() + ".bevent",
                                lowerNamed.id.uuidString() + ".bevent",
                                "KEEP.BEVENT",
                                "endpoint"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(folderEntries(), kept);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());

  ASSERT_TRUE(store->removeAll());
  EXPECT_EQ(folderEntries(),
            (std::vector<std::string>{".hidden.bevent", "KEEP.BEVENT", "endpoint"}));
  EXPECT_EQ(store->getCurrentStorageSize(), 0);

  // Clearing the queue left the endpoint marker in place, so the marker has a removal of its own.
  VernaloEventQueueEndpoint::remove(folder());
  VernaloEventQueueEndpoint::remove(folder());  // a missing marker is no error
  EXPECT_EQ(folderEntries(), (std::vector<std::string>{".hidden.bevent", "KEEP.BEVENT"}));
}

TEST_F(BatchEventStorageTest, HostileFolderEntriesAreLeftAloneAndGoodRecordsKept) {
  // Each case puts one entry named like a record beside a good record. The queue loads without
  // blocking, reads nothing outside its folder, deletes nothing that is not its own, keeps the good
  // record and counts exactly the bytes of the records it loaded.
  struct Case {
    const char* name;
    // Creates the entry under test. It is given the path to create, the good record's file and a
    // sound record outside the queue folder; most cases use only some of them.
    std::function<void(const fs::path& entry, const fs::path& good, const fs::path& outside)> make;
    bool loaded;  // the entry is read as a record
  };
  // A mode without permissions does not stop root from reading, so the last case expects the entry
  // to be loaded when the tests run as root and skipped otherwise.
  const bool privileged = ::geteuid() == 0;  // reads whatever the mode says
  const std::vector<Case> cases = {
      {"folder", [](const fs::path& e, auto&, auto&) { fs::create_directory(e); }, false},
      {"pipe", [](const fs::path& e, auto&, auto&) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); },
       false},
      {"link to a record inside",
       [](const fs::path& e, const fs::path& good, auto&) { fs::create_symlink(good, e); }, false},
      {"link to a record outside",
       [](const fs::path& e, auto&, const fs::path& outside) { fs::create_symlink(outside, e); },
       false},
      {"link to nowhere",
       [](const fs::path& e, auto&, auto&) { fs::create_symlink("/nonexistent/record.bevent", e); },
       false},
      {"huge file",
       [](const fs::path& e, auto&, auto&) {
         writeFile(e, "");
         // One byte past the limit is enough. Resizing extends the empty file without writing its
         // contents, so the case stays cheap.
         fs::resize_file(e, BatchEventStorage::kMaxEventFileSize + 1);
       },
       false},
      {"unreadable mode",
       [](const fs::path& e, auto&, const fs::path& outside) {
         fs::copy_file(outside, e);  // a sound record under its own name
         fs::permissions(e, fs::perms::none);
       },
       privileged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSandbox scope;
    DroppedEvents drops;
    { auto seed = makeStore(drops); }
    const auto good = makeEvent(kLaneA, "S");
    const fs::path goodFile = folder() / (good.id.uuidString() + ".bevent");
    writeFile(goodFile, *good.encode());
    const auto outsider = makeEvent(kLaneA, "S");
    const fs::path outside = scope.root() / "outside.bevent";
    writeFile(outside, *outsider.encode());
    // The entry is named by the outside record's id. Where it leads to that record or holds a copy
    // of it, name and content match, so a refusal cannot be put down to a wrong name.
    const fs::path entry = folder() / (outsider.id.uuidString() + ".bevent");
    c.make(entry, goodFile, outside);

    auto store = makeStore(drops);
    auto loaded = store->getAllEvents();
    EXPECT_EQ(loaded.size(), c.loaded ? 2u : 1u);
    EXPECT_TRUE(
        std::any_of(loaded.begin(), loaded.end(), [&](const auto& e) { return e == good; }));
    std::int64_t loadedBytes = static_cast<std::int64_t>(fs::file_size(goodFile));
    if (c.loaded) loadedBytes += static_cast<std::int64_t>(fs::file_size(entry));
    EXPECT_EQ(store->getCurrentStorageSize(), loadedBytes);
    // An entry that is skipped is not a lost record, so it must not appear in the tally of dropped
    // events.
    EXPECT_EQ(drops.count("unreadable"), 0);
    // symlink_status looks at the entry itself. Following the link would report the link to
    // nowhere as missing although it is still in the folder.
    EXPECT_TRUE(fs::exists(fs::symlink_status(entry)));  // never deleted
    EXPECT_EQ(fs::file_size(outside), outsider.encode()->size());
    // Clearing the queue takes its own regular files only.
    const bool regular = fs::is_regular_file(fs::symlink_status(entry));
    EXPECT_TRUE(store->removeAll());
    // The huge file and the one without permissions are regular files and go, since unlinking
    // depends on the folder's permissions and not on the file's mode. The folder, the pipe and the
    // links stay.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !regular);
  }
}

TEST_F(BatchEventStorageTest, InterruptedWritesAreSweptAtOpenThenOnceOldAndNeverCounted) {
  { auto seed = makeStore(); }
  const auto now = platform::Clock::shared()->now();
  const auto record = makeEvent(kLaneA, "S");
  const std::string name = "." + record.id.uuidString() + ".bevent.";
  const fs::path old = folder() / (name + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp");
  const fs::path fresh = folder() / (name + "11111111-2222-3333-4444-555555555555.tmp");
  auto leave = [&] {
    // Both files hold a complete, sound record, so it is their temporary name alone that keeps
    // them from being loaded.
    writeFile(old, *record.encode());
    writeFile(fresh, *record.encode());
    // The times are set after the writes, which would otherwise reset them. Two minutes has to
    // count as old and the current time as fresh.
    fs::last_write_time(old, fs::file_time_type::clock::from_sys(now - std::chrono::minutes(2)));
    fs::last_write_time(fresh, fs::file_time_type::clock::from_sys(now));
  };
  // Left by a killed writer: no write of the queue is under way when it is opened, so both go,
  // quietly and uncounted.
  leave();
  DroppedEvents drops;
  LogCapture log;
  auto store = makeStore(drops);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(store->getAllEvents().empty());
  EXPECT_EQ(store->getCurrentStorageSize(), 0);
  EXPECT_EQ(drops.count("unreadable"), 0);
  EXPECT_EQ(log.count("Failed to load event") + log.count("Could not read event file"), 0);

  // Once open, a listing takes only the old ones: a write may still be under way.
  leave();
  // The listing does the sweeping here. The fresh file is left in place but still not returned as
  // a record.
  EXPECT_TRUE(store->getAllEvents().empty());
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_F(BatchEventStorageTest, ExistingQueueFolderIsTightenedToOwnerOnly) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::all);
  auto store = makeStore();
  // The mask limits the comparison to the permission bits, which must have gone from 0777 to 0700.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(BatchEventStorageTest, RemovingAMissingRecordCountsAsRemoved) {
  auto store = makeStore();
  const auto kept = makeEvent(kLaneA, "S");
  const auto gone = makeEvent(kLaneA, "S");
  ASSERT_TRUE(store->store(kept));
  ASSERT_TRUE(store->store(gone));
  // The file is deleted behind the store's back, so the store still holds the record in its
  // measures when remove is called.
  fs::remove(store->fileFor(gone.id));

  LogCapture log;
  // The missing file comes first in the list, so the call also has to carry on to the second
  // record. Both count in the log line, and both leave the threshold measure.
  ASSERT_TRUE(store->remove({gone.id, kept.id}));
  EXPECT_TRUE(log.contains("Event file already removed: " + gone.id.uuidString()));
  EXPECT_TRUE(log.contains("Removed 2 events from storage"));
  EXPECT_TRUE(folderEntries().empty());
  EXPECT_EQ(store->thresholdMeasure(kLaneA, {}), (BatchEventStorage::ThresholdMeasure{0, 0}));
}

// A removal unlinks each file without asking its size first: the counter goes down by what the
// record was counted for, and a folder in a record's place is refused, never taken.
TEST_F(BatchEventStorageTest, RemovalUnlinksWithoutAStatAndLowersTheCounterByTheRecordsBytes) {
  auto disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed{disk};
  auto store = makeStore();
  const auto first = makeEvent(kLaneA, "S");
  const auto second = makeEvent(kLaneA, "S");
  ASSERT_TRUE(store->store(first));
  ASSERT_TRUE(store->store(second));
  const std::int64_t both = store->getCurrentStorageSize();
  // The size is read through std::filesystem while the file still exists, as there is nothing left
  // to measure after the removal.
  const auto firstBytes = static_cast<std::int64_t>(fs::file_size(store->fileFor(first.id)));

  // Opening and storing may have made status calls of their own, so the count is compared with
  // this starting value and not with zero.
  const int statsBefore = disk->calls(platform::FileOperation::status);
  ASSERT_TRUE(store->remove({first.id}));
  EXPECT_EQ(disk->calls(platform::FileOperation::status), statsBefore);
  EXPECT_EQ(store->getCurrentStorageSize(), both - firstBytes);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());

  fs::remove(store->fileFor(second.id));
  // Swapping the file for a folder makes the unlink fail. Unlike a missing file, this is reported
  // as an error and the record is not treated as removed.
  fs::create_directory(store->fileFor(second.id));
  LogCapture log;
  const auto refused = store->remove({second.id});
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(std::holds_alternative<platform::FileError>(refused.error()));
  EXPECT_EQ(std::get<platform::FileError>(refused.error()).code, EISDIR);
  EXPECT_TRUE(log.contains("Failed to remove event file " + second.id.uuidString()));
  EXPECT_TRUE(fs::is_directory(store->fileFor(second.id)));
  // With the first record gone, this difference is the size of the second one: a refused removal
  // must not lower the counter.
  EXPECT_EQ(store->getCurrentStorageSize(), both - firstBytes);  // still counted
}

TEST_F(BatchEventStorageTest, HourlyCleanupRunsOnTheClockAndDeletesExpiredRecords) {
  auto store = makeStore();
  auto expiring = makeEvent(kLaneA, "S");
  // The record expires after ten minutes, well inside the hour. Finding it still on disk at 3599
  // seconds therefore shows that the hourly run deletes it, not the moment of expiry.
  expiring.metadata.expiresAt = referenceSeconds(clock->now()) + 600;
  const auto lasting = makeEvent(kLaneA, "S");
  ASSERT_TRUE(store->store(expiring));
  ASSERT_TRUE(store->store(lasting));

  clock->advance(std::chrono::seconds(3599));
  // The global queue is drained before the store is waited for, so that work passed from the one
  // to the other has finished when the folder is read.
  drain(platform::DispatchQueue::global(platform::Qos::utility));
  store->waitUntilIdle();
  EXPECT_EQ(folderEntries().size(), 2u);

  // This second completes the hour, 3599 + 1 = 3600, and makes the cleanup due.
  clock->advance(std::chrono::seconds(1));
  drain(platform::DispatchQueue::global(platform::Qos::utility));
  store->waitUntilIdle();
  EXPECT_EQ(folderEntries(), std::vector<std::string>{lasting.id.uuidString() + ".bevent"});
  EXPECT_EQ(dropped.count("age_cap"), 1);
}

TEST_F(BatchEventStorageTest, MetricsSummariseTheQueue) {
  auto store = makeStore();
  auto empty = store->getStorageMetrics();
  EXPECT_EQ(empty.eventCount, 0);
  // The ages of an empty queue are absent and not zero, because zero is the age of a record made
  // at this very moment.
  EXPECT_FALSE(empty.oldestEventAge);
  EXPECT_FALSE(empty.newestEventAge);
  EXPECT_TRUE(empty.typeBreakdown.empty());

  ASSERT_TRUE(store->store(makeEvent(kLaneA, "S", 100)));
  ASSERT_TRUE(store->store(makeEvent(kLaneB, "S", 40)));
  // This record is built at the current clock time, so it gives the newest age of 0, while the
  // first record gives the oldest age of 100. The one aged 40 shows in neither figure.
  auto location = EventConverter::createBatchableEvent(APIEndpoint::Location(), "{}", kLaneA,
                                                       kDefaultMaxEventAge);
  ASSERT_TRUE(store->store(location));
  auto metrics = store->getStorageMetrics();
  EXPECT_EQ(metrics.eventCount, 3);
  EXPECT_DOUBLE_EQ(*metrics.oldestEventAge, 100.0);
  EXPECT_DOUBLE_EQ(*metrics.newestEventAge, 0.0);
  // The breakdown goes by type across lanes: the two plain events are from different lanes and
  // still share one entry.
  EXPECT_EQ(metrics.typeBreakdown,
            (std::map<std::string, std::int64_t>{{"event", 2}, {"location", 1}}));
  EXPECT_EQ(metrics.totalStorageSize, recordBytesOnDisk());
}

}  // namespace
}  // namespace vernalo::testing
