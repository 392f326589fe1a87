// The event road's admission: records handed to storeLater() wait in memory and are written in
// groups, one folder sync per group, each acknowledged only once durable. At the byte cap they wait
// for the uploader to make room while it can, instead of evicting; a slow disk holds no thread per
// record and lets a selection through between groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/config/BatchingConfiguration.hpp"
#include "events/storage/StorageTestSupport.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using platform::FileOperation;
using Stored = BatchEventStorage::Stored;

// The outcomes of records handed in, in the order they were acknowledged.
class Acks {
 public:
  BatchEventStorage::StoreDone done() {
    return [this](Stored stored) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(std::move(stored));
      changed_.notify_all();
    };
  }
  // Waits (within a bound) until `count` records were acknowledged.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return outcomes_.size() >= count; });
  }
  std::vector<Stored> outcomes() const {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  std::set<std::string> storedIds() const {
    std::set<std::string> ids;
    for (const auto& outcome : outcomes()) {
      if (outcome) ids.insert(outcome->id.uuidString());
    }
    return ids;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Stored> outcomes_;
};

// Writes held until the test opens the gate.
class WriteGate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  bool waitUntilAWriteWaits() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

int processThreads() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

// The uploader's round (look-ahead measure, selection, removal of what was sent) run while a
// group's syncs have not come back.
struct UploadRound {
  BatchEventStorage::ThresholdMeasure measure;
  std::set<std::string> selected;
  BatchEventStorage::Result removed;
};

UploadRound uploadRound(BatchEventStorage& store, const std::string& lane) {
  UploadRound round;
  round.measure = store.measureNextBatch(lane, 50, 0, {});
  std::vector<platform::Uuid> ids;
  for (const auto& event : store.getEventsForBatch(lane, 50, 0, {})) {
    round.selected.insert(event.id.uuidString());
    ids.push_back(event.id);
  }
  round.removed = store.remove(ids);
  return round;
}

// The hidden temporary files in `folder`.
std::vector<std::string> temporaryFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (platform::FileSystem::isInterruptedWriteName(name)) names.push_back(name);
  }
  return names;
}

// Copies every file of `from` (hidden ones too) into the new folder `to`: what a process killed at
// this moment leaves on disk, whatever was synced. A file renamed or removed meanwhile is skipped.
void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(from, error)) {
    if (!entry.is_regular_file(error)) continue;
    std::filesystem::copy_file(entry.path(), to / entry.path().filename(), error);
  }
}

std::set<std::string> idsOf(const std::vector<BatchableEvent>& events) {
  std::set<std::string> ids;
  for (const auto& event : events) ids.insert(event.id.uuidString());
  return ids;
}

class BatchGroupCommitTest : public StorageTest {
 protected:
  std::set<std::string> idsOnDisk(BatchEventStorage& store) {
    std::set<std::string> ids;
    for (const auto& event : store.getAllEvents()) ids.insert(event.id.uuidString());
    return ids;
  }
  std::int64_t eachSize() {
    return static_cast<std::int64_t>(makeEvent(kLaneA, "S").encode()->size());
  }

  // Five records stored and acknowledged, the store idle afterwards.
  std::vector<BatchableEvent> fiveAcknowledged(BatchEventStorage& store) {
    return fiveAcknowledged(store, acks);
  }
  std::vector<BatchableEvent> fiveAcknowledged(BatchEventStorage& store, Acks& answers) {
    std::vector<BatchableEvent> first;
    for (int i = 0; i < 5; ++i) first.push_back(makeEvent(kLaneA, "S", 20 - i));
    for (const auto& event : first) store.storeLater(event, answers.done());
    EXPECT_TRUE(answers.waitFor(first.size()));
    store.waitUntilIdle();
    return first;
  }
  // Five more records of lane A, to be handed in after fiveAcknowledged's.
  std::vector<BatchableEvent> fiveMore() {
    std::vector<BatchableEvent> second;
    for (int i = 0; i < 5; ++i) second.push_back(makeEvent(kLaneA, "S", 10 - i));
    return second;
  }

  // Stores another lane's record while `gate` (every write passes it; closed) holds its write,
  // hands `group` in meanwhile, so that it waits behind that write as one group, then lets the
  // write go. `meanwhile` runs once the other record's write waits, before the group is handed
  // in. The other record, stored.
  BatchableEvent handInBehindAHeldWrite(BatchEventStorage& store, WriteGate& gate,
                                        const std::vector<BatchableEvent>& group, Acks& answers,
                                        const std::function<void()>& meanwhile = {}) {
    BatchableEvent other = makeEvent(kLaneB, "S");
    auto blocker = std::async(std::launch::async, [&] { return store.store(other); });
    const bool held = gate.waitUntilAWriteWaits();
    EXPECT_TRUE(held) << "the other record's write never came";
    if (held && meanwhile) meanwhile();
    for (const auto& event : group) store.storeLater(event, answers.done());
    gate.open();
    EXPECT_TRUE(blocker.get());
    return other;
  }

  // The uploader's round, run while `held` keeps the second five waiting for their group's writes
  // or syncs; `held` is opened once the round came back (bounded only so that a round stuck behind
  // that disk work fails instead of hanging). It came back meanwhile, saw, sent and removed only
  // what was acknowledged, and every record ends stored.
  void expectARoundWhileHeldSeesOnlyTheAcknowledged(BatchEventStorage& store, WriteGate& held,
                                                    const std::vector<BatchableEvent>& first,
                                                    const std::vector<BatchableEvent>& second) {
    auto round = std::async(std::launch::async, [&] { return uploadRound(store, kLaneA); });
    const bool keptPace = round.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const std::size_t answeredMeanwhile = acks.outcomes().size();
    held.open();
    const UploadRound done = round.get();
    EXPECT_TRUE(keptPace) << "the uploader's round waited for another group's disk work";
    EXPECT_EQ(answeredMeanwhile, first.size()) << "nothing is acknowledged before it is durable";
    // A record whose writes or syncs are pending is never sent.
    EXPECT_EQ(done.measure.count, 5);
    EXPECT_EQ(done.selected, idsOf(first));
    EXPECT_TRUE(done.removed.has_value());

    ASSERT_TRUE(acks.waitFor(first.size() + second.size()));
    disk->beforeEachSync({});
    disk->beforeEachWrite({});
    store.waitUntilIdle();
    std::set<std::string> everyOne = idsOf(first);
    everyOne.merge(idsOf(second));
    EXPECT_EQ(acks.storedIds(), everyOne);
    EXPECT_EQ(idsOnDisk(store), idsOf(second));
    EXPECT_EQ(store.getCurrentStorageSize(), recordBytesOnDisk());
  }

  // Five records stored and acknowledged, then five more handed in whose group is written and
  // whose file syncs wait until the test opens `syncs_`. Answers both fives.
  //
  // A commit may begin before all five are handed in; the rest wait for the next one, written while
  // the first's syncs wait, or, should they come after that one began, for a third, taken only once
  // a sync came back. With `everyFileWritten`, the first commit's write is held until all five are
  // handed in, so that the next takes every one left, and this returns once all five files are in
  // place: from then on no write of the store is on its way, and none comes before `syncs_` opens.
  std::pair<std::vector<BatchableEvent>, std::vector<BatchableEvent>> toAGroupsPendingSyncs(
      BatchEventStorage& store, bool everyFileWritten = false) {
    std::vector<BatchableEvent> first = fiveAcknowledged(store);
    std::vector<BatchableEvent> second = fiveMore();
    for (const auto& event : second) gatedNames_.insert(store.nameFor(event.id));
    syncs_.close();
    disk->beforeEachSync([this](FileOperation operation, const std::filesystem::path& path) {
      if (operation == FileOperation::syncFile && gatedNames_.contains(path.filename().string())) {
        syncs_.pass();
      }
    });
    if (everyFileWritten) {
      writes_.close();
      disk->beforeEachWrite([this] { writes_.pass(); });
    }
    for (const auto& event : second) store.storeLater(event, acks.done());
    if (everyFileWritten) {
      EXPECT_TRUE(writes_.waitUntilAWriteWaits());
      writes_.open();
    }
    EXPECT_TRUE(syncs_.waitUntilAWriteWaits());
    if (everyFileWritten) {
      EXPECT_TRUE(eventually([&] {
        return std::all_of(second.begin(), second.end(), [&](const BatchableEvent& event) {
          return std::filesystem::exists(folder() / store.nameFor(event.id));
        });
      })) << "the group's files were never all written";
      disk->beforeEachWrite({});
    }
    return {first, second};
  }

  ~BatchGroupCommitTest() override {  // a failed test leaves no write or sync waiting
    writes_.open();
    syncs_.open();
  }

  std::shared_ptr<FaultyFileSystem> disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed{disk};
  Acks acks;
  std::set<std::string> gatedNames_;
  WriteGate syncs_;
  WriteGate writes_;
};

TEST_F(BatchGroupCommitTest, RecordsWaitingWhenACommitBeginsShareOneFolderSync) {
  auto store = makeStore();
  WriteGate gate;
  disk->beforeEachWrite([&] { gate.pass(); });
  gate.close();
  std::vector<BatchableEvent> events;
  for (int i = 0; i < 40; ++i) events.push_back(makeEvent(kLaneA, "S", 40 - i));
  // The first record's commit is held in its write; the other 39 wait for the next commit.
  store->storeLater(events.front(), acks.done());
  ASSERT_TRUE(gate.waitUntilAWriteWaits());
  const int syncsBefore = disk->calls(FileOperation::syncFolder);
  for (std::size_t i = 1; i < events.size(); ++i) store->storeLater(events[i], acks.done());
  EXPECT_EQ(store->recordsWaitingForCommit(), 39) << "the first is in its commit";
  EXPECT_TRUE(acks.outcomes().empty()) << "nothing is acknowledged before it is durable";
  gate.open();

  ASSERT_TRUE(acks.waitFor(events.size()));
  EXPECT_EQ(disk->calls(FileOperation::syncFolder) - syncsBefore, 2) << "one per group";
  EXPECT_EQ(disk->calls(FileOperation::syncFile), 40) << "every record's content is synced";
  // Acknowledged in the order handed in, each with the record as stored.
  const auto outcomes = acks.outcomes();
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_TRUE(outcomes[i]);
    EXPECT_EQ(outcomes[i]->id, events[i].id);
  }
  EXPECT_EQ(store->recordsWaitingForCommit(), 0);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
  EXPECT_EQ(store->eventCount(kLaneA).value().all, 40);
}

// A record whose sync fails is removed and reported failed; should its removal fail too, its name
// stays, so it is reported stored: a failure told for a record in place would have the host store
// (and the service receive) it twice.
TEST_F(BatchGroupCommitTest, ARecordWhoseUnsyncedFileCannotBeRemovedIsReportedStored) {
  auto store = makeStore();
  // The write's own removal of its hidden name comes first, then the sync's removal of the record.
  disk->failNth(FileOperation::syncFile, 1, EIO);
  disk->failNth(FileOperation::remove, 2, EIO);
  const auto kept = makeEvent(kLaneA, "S", 2);
  LogCapture log;
  store->storeLater(kept, acks.done());
  ASSERT_TRUE(acks.waitFor(1));
  EXPECT_TRUE(acks.outcomes()[0]) << "its name is in place";
  EXPECT_EQ(log.count("Could not remove the unsynced event file"), 1);
  EXPECT_EQ(dropped.count("write_failed"), 0);
  EXPECT_EQ(store->eventCount(kLaneA).value().all, 1);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());

  // The control: the removal works, so the record goes and is reported failed.
  disk->failNth(FileOperation::syncFile, 1, EIO);
  store->storeLater(makeEvent(kLaneA, "S", 1), acks.done());
  ASSERT_TRUE(acks.waitFor(2));
  EXPECT_FALSE(acks.outcomes()[1]);
  EXPECT_EQ(dropped.count("write_failed"), 1);
  store->waitUntilIdle();
  EXPECT_EQ(idsOf(makeStore()->getAllEvents()), (std::set<std::string>{kept.id.uuidString()}));
}

TEST_F(BatchGroupCommitTest, APowerCutDuringAGroupLosesNoAcknowledgedRecord) {
  auto store = makeStore();
  const std::vector<BatchableEvent> first = fiveAcknowledged(*store);

  // The next five wait behind another write as one group; its files are written, then the power
  // goes before its folder sync holds (the other write's sync is the first from here).
  WriteGate gate;
  disk->beforeEachWrite([&] { gate.pass(); });
  gate.close();
  const std::vector<BatchableEvent> second = fiveMore();
  handInBehindAHeldWrite(*store, gate, second, acks,
                         [&] { disk->failNth(FileOperation::syncFolder, 2, EIO); });
  ASSERT_TRUE(acks.waitFor(first.size() + second.size()));
  disk->powerCut();

  const auto outcomes = acks.outcomes();
  std::set<std::string> acknowledged;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) acknowledged.insert(outcomes[i]->id.uuidString());
  }
  for (const auto& event : second) {
    EXPECT_FALSE(acknowledged.contains(event.id.uuidString()))
        << "a record whose group was not durable is never answered as stored";
  }
  EXPECT_EQ(acknowledged.size(), first.size());
  const auto survived = idsOnDisk(*makeStore());
  for (const auto& id : acknowledged) EXPECT_TRUE(survived.contains(id)) << id;
}

TEST_F(BatchGroupCommitTest, APowerCutAtAnySyncOfAGroupLosesOnlyItsUnansweredRecords) {
  struct Case {
    const char* name;
    int cutAtSync;  // of the group's syncs: its five files' syncs, then its folder's
  };
  const Case cases[] = {
      {"before the first file's sync", 1},
      {"between the files' syncs", 3},
      {"before the folder's sync", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acks answers;
    auto store = makeStore();
    const std::vector<BatchableEvent> first = fiveAcknowledged(*store, answers);

    // The next five wait behind another write as one group, answered only after every one of its
    // syncs: at the chosen sync, none of it has been; the power goes there, and nothing done
    // afterwards becomes durable.
    const std::vector<BatchableEvent> second = fiveMore();
    std::set<std::string> secondNames;
    for (const auto& event : second) secondNames.insert(store->nameFor(event.id));
    std::atomic<int> filesSynced{0};
    std::atomic<int> syncs{0};
    std::atomic<std::size_t> answeredAtTheCut{0};
    disk->beforeEachSync([&](FileOperation operation, const std::filesystem::path& path) {
      const bool ours = operation == FileOperation::syncFile
                            ? secondNames.contains(path.filename().string())
                            : filesSynced.load() == 5;
      if (!ours) return;
      if (operation == FileOperation::syncFile) ++filesSynced;
      if (++syncs != c.cutAtSync) return;
      answeredAtTheCut = answers.outcomes().size();
      disk->powerCut();
      disk->failAlways(FileOperation::syncFile, EIO);
      disk->failAlways(FileOperation::syncFolder, EIO);
    });
    WriteGate gate;
    disk->beforeEachWrite([&] { gate.pass(); });
    gate.close();
    const BatchableEvent other = handInBehindAHeldWrite(*store, gate, second, answers);
    ASSERT_TRUE(answers.waitFor(first.size() + second.size()));
    store->waitUntilIdle();
    EXPECT_GE(syncs.load(), c.cutAtSync) << "the group reached the sync";
    EXPECT_EQ(answeredAtTheCut.load(), first.size()) << "no callback before its group's sync";
    const std::set<std::string> acknowledged = answers.storedIds();
    for (const auto& event : second) EXPECT_FALSE(acknowledged.contains(event.id.uuidString()));
    disk->beforeEachWrite({});
    disk->beforeEachSync({});
    disk->clearFaults();
    store.reset();

    std::set<std::string> expected;
    for (const auto& event : first) expected.insert(event.id.uuidString());
    EXPECT_EQ(acknowledged, expected);
    expected.insert(other.id.uuidString());  // stored before the group, durable before the cut
    auto reopened = makeStore();
    EXPECT_EQ(idsOnDisk(*reopened), expected) << "every answered record, and no other";
    ASSERT_TRUE(reopened->removeAll().has_value());
  }
}

TEST_F(BatchGroupCommitTest, TheUploadersRoundKeepsItsPaceWhileAGroupsSyncsArePending) {
  auto store = makeStore();
  const auto [first, second] = toAGroupsPendingSyncs(*store);

  expectARoundWhileHeldSeesOnlyTheAcknowledged(*store, syncs_, first, second);
}

TEST_F(BatchGroupCommitTest, APowerCutAfterARemovalBetweenAGroupsWritesAndItsSyncsKeepsEachAnswer) {
  auto store = makeStore();
  // Every file of the group in place before the cut: a write still on its way afterwards would
  // leave a whole file the cut never saw, which no real power cut leaves.
  const auto [first, second] = toAGroupsPendingSyncs(*store, true);
  // The uploader removes two sent records meanwhile: its folder sync makes the removal durable,
  // and with it the group's new names, whose content is not; then the power goes.
  auto removal = std::async(std::launch::async, [&] {
    return store->remove({first[0].id, first[1].id});
  });
  // Bounded only so that a removal stuck behind the syncs fails instead of hanging.
  if (removal.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    syncs_.open();
    FAIL() << "the removal waited for another group's syncs";
  }
  ASSERT_TRUE(removal.get());
  disk->powerCut();
  disk->failAlways(FileOperation::syncFile, EIO);
  disk->failAlways(FileOperation::syncFolder, EIO);

  // What a restart finds now: every answered record that was not removed, no removed one, and the
  // group's files empty, dropped as unreadable.
  const std::set<std::string> kept{first[2].id.uuidString(), first[3].id.uuidString(),
                                   first[4].id.uuidString()};
  DroppedEvents restartDrops;
  EXPECT_EQ(idsOnDisk(*makeStore(restartDrops, kDefaultMaxStorageSize)), kept);
  // The group's five files, all in place when the removal synced the folder.
  EXPECT_EQ(restartDrops.count("unreadable"), 5);

  syncs_.open();
  ASSERT_TRUE(acks.waitFor(first.size() + second.size()));
  store->waitUntilIdle();
  EXPECT_EQ(acks.storedIds(), idsOf(first)) << "none of the group is answered as stored";
  EXPECT_EQ(dropped.count("write_failed"), 5);
  disk->beforeEachSync({});
  disk->clearFaults();
  EXPECT_EQ(idsOnDisk(*store), kept);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchGroupCommitTest, AKillAtAnyStepOfAGroupsWritesLeavesNoRecordFileThatFailsToLoad) {
  auto store = makeStore();
  const std::vector<BatchableEvent> first = fiveAcknowledged(*store);
  const std::vector<BatchableEvent> second = fiveMore();

  // The folder as a kill -9 would leave it at each step of the group's disk work: before each
  // write and each sync (of a file or of the folder), and right after a write torn halfway (the
  // group's third fails as a full disk does, leaving half its bytes), with the records answered
  // as stored by then.
  struct Kill {
    std::string step;
    std::filesystem::path caches;
    std::set<std::string> acknowledged;
  };
  std::mutex mutex;
  std::vector<Kill> kills;
  const auto killsRoot = folder().parent_path() / "kills";
  auto killHere = [&](const std::string& step) {
    std::lock_guard lock(mutex);
    Kill kill{step, killsRoot / std::to_string(kills.size()), acks.storedIds()};
    copyFolder(folder(), kill.caches / folder().filename());
    kills.push_back(std::move(kill));
  };
  disk->beforeEachWrite([&] { killHere("before a write"); });
  disk->afterEachWrite([&](const std::filesystem::path&, bool failed) {
    if (failed) killHere("in a torn write");
  });
  disk->beforeEachSync([&](FileOperation operation, const std::filesystem::path&) {
    killHere(operation == FileOperation::syncFile ? "before a file's sync"
                                                  : "before the folder's sync");
  });
  disk->failNth(FileOperation::write, 3, ENOSPC);
  for (const auto& event : second) store->storeLater(event, acks.done());
  ASSERT_TRUE(acks.waitFor(first.size() + second.size()));
  store->waitUntilIdle();
  disk->beforeEachWrite({});
  disk->afterEachWrite({});
  disk->beforeEachSync({});
  EXPECT_EQ(acks.storedIds().size(), first.size() + second.size() - 1) << "the torn one failed";
  ASSERT_TRUE(std::any_of(kills.begin(), kills.end(),
                          [](const Kill& kill) { return kill.step == "in a torn write"; }));

  std::set<std::string> everyOne = idsOf(first);
  everyOne.merge(idsOf(second));
  for (const Kill& kill : kills) {
    SCOPED_TRACE(kill.step + " (" + kill.caches.filename().string() + ")");
    DroppedEvents drops;
    LogCapture log;
    auto reopened = BatchEventStorage::create(BatchStorageConfiguration{}, kill.caches,
                                              {window.query(), drops.recorder(), {}});
    reopened->waitUntilIdle();
    const std::set<std::string> found = idsOf(reopened->getAllEvents());
    EXPECT_EQ(drops.count("unreadable"), 0) << "a record file that fails to load";
    EXPECT_EQ(log.count("Failed to load event"), 0);
    EXPECT_TRUE(temporaryFilesIn(kill.caches / folder().filename()).empty())
        << "what the killed writer left goes when the queue is opened again";
    for (const auto& id : kill.acknowledged) EXPECT_TRUE(found.contains(id)) << "answered " << id;
    for (const auto& id : found) EXPECT_TRUE(everyOne.contains(id)) << id;
  }
}

TEST_F(BatchGroupCommitTest, AGroupWipedBeforeItsSyncsIsRefusedWithoutCountingADrop) {
  auto store = makeStore();
  const auto [first, second] = toAGroupsPendingSyncs(*store);
  // Every record is removed (the app's data reset) while the group's syncs wait.
  auto wipe = std::async(std::launch::async, [&] { return store->removeAll(); });
  if (wipe.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    syncs_.open();
    FAIL() << "the removal waited for another group's syncs";
  }
  ASSERT_TRUE(wipe.get());
  syncs_.open();
  ASSERT_TRUE(acks.waitFor(first.size() + second.size()));
  store->waitUntilIdle();
  // Its files are gone: it was never made durable, so it is not answered as stored, and the store
  // removed it itself, so no drop of the disk's is counted.
  // A commit may begin before all five are handed in; the ones it did not take are stored by the
  // next commit, after the wipe. Whatever the wipe took is refused, and only what is on disk is
  // answered as stored.
  std::set<std::string> storedLater;
  for (const auto& id : acks.storedIds()) {
    if (!idsOf(first).contains(id)) storedLater.insert(id);
  }
  for (const auto& id : storedLater) EXPECT_TRUE(idsOf(second).contains(id)) << id;
  EXPECT_LT(storedLater.size(), second.size()) << "the wipe took the group it met";
  EXPECT_EQ(dropped.count("write_failed"), 0);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
  EXPECT_EQ(idsOnDisk(*store), storedLater);
}

TEST_F(BatchGroupCommitTest, OnASlowDiskNoThreadWaitsPerRecordAndSelectionsGetBetweenGroups) {
  auto store = makeStore();
  disk->beforeEachWrite([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  const int threadsBefore = processThreads();
  constexpr int kBurst = 600;
  // Handed in from 8 threads at once, as an app's threads log.
  std::vector<std::thread> loggers;
  for (int t = 0; t < 8; ++t) {
    loggers.emplace_back([&, t] {
      for (int i = 0; i < kBurst / 8; ++i) {
        store->storeLater(makeEvent(kLaneA, "S", 1000 - t * 100 - i), acks.done());
      }
    });
  }
  for (auto& logger : loggers) logger.join();
  ASSERT_TRUE(eventually([&] { return !acks.outcomes().empty(); }));
  // An upload's selection, asked while most of the burst still waits, is answered between groups.
  // Counted as soon as the selection returns: the burst's last group may already have taken the
  // remaining records out of the waiting list, but writing them takes at least 2 ms each.
  const auto batch = store->getEventsForBatch(kLaneA, 50, 0, {});
  const std::size_t acknowledged = acks.outcomes().size();
  EXPECT_FALSE(batch.empty());
  EXPECT_LT(acknowledged, static_cast<std::size_t>(kBurst))
      << "the selection did not wait for the burst";
  EXPECT_LE(processThreads() - threadsBefore, 4) << "records wait in memory, not on threads";
  ASSERT_TRUE(acks.waitFor(kBurst));
  EXPECT_EQ(acks.storedIds().size(), static_cast<std::size_t>(kBurst));
  EXPECT_LT(disk->calls(FileOperation::syncFolder), kBurst / 2);
}

TEST_F(BatchGroupCommitTest, AtTheCapRecordsWaitForTheUploaderInsteadOfEvicting) {
  LogCapture log;
  const std::int64_t each = eachSize();
  auto store = makeStore(3 * each);
  std::atomic<bool> online{true};
  store->setHoldAtCapWhile([&] { return online.load(); });
  std::vector<BatchableEvent> events;
  for (int i = 0; i < 5; ++i) events.push_back(makeEvent(kLaneA, "S", 50 - i));
  for (const auto& event : events) store->storeLater(event, acks.done());
  ASSERT_TRUE(acks.waitFor(3));
  store->waitUntilIdle();
  EXPECT_EQ(acks.outcomes().size(), 3u);
  EXPECT_EQ(store->recordsWaitingForCommit(), 2) << "waiting in memory, not acknowledged";
  EXPECT_EQ(dropped.count("byte_cap"), 0);

  // The uploader sends the two oldest: the two waiting records take their place.
  ASSERT_TRUE(store->remove({events[0].id, events[1].id}));
  ASSERT_TRUE(acks.waitFor(5));
  EXPECT_EQ(dropped.count("byte_cap"), 0);
  EXPECT_EQ(idsOnDisk(*store),
            (std::set<std::string>{events[2].id.uuidString(), events[3].id.uuidString(),
                                   events[4].id.uuidString()}));

  // Nothing makes room for 30 s: the cap evicts, loudly.
  const auto late = makeEvent(kLaneA, "S");
  store->storeLater(late, acks.done());
  store->waitUntilIdle();
  EXPECT_EQ(store->recordsWaitingForCommit(), 1);
  clock->advance(std::chrono::seconds(29));
  store->waitUntilIdle();
  EXPECT_EQ(store->recordsWaitingForCommit(), 1);
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(acks.waitFor(6));
  EXPECT_EQ(dropped.count("byte_cap"), 1);
  EXPECT_TRUE(log.contains(std::string("Evicted 1 queued events of lane ") + kLaneA +
                           ": the queue reached its cap of " + std::to_string(3 * each) +
                           " bytes"));

  // Offline, the cap rules at once.
  online = false;
  store->storeLater(makeEvent(kLaneA, "S"), acks.done());
  ASSERT_TRUE(acks.waitFor(7));
  EXPECT_EQ(dropped.count("byte_cap"), 2);
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchGroupCommitTest, RecordsWaitingAtTheCapAskForAnUploadEverySecondUntilTheyAreIn) {
  std::atomic<int> asked{0};
  const std::int64_t each = eachSize();
  auto store = makeStore(dropped, 3 * each, [&] { ++asked; });
  store->setHoldAtCapWhile([] { return true; });
  std::vector<BatchableEvent> events;
  for (int i = 0; i < 5; ++i) events.push_back(makeEvent(kLaneA, "S", 50 - i));
  for (const auto& event : events) store->storeLater(event, acks.done());
  ASSERT_TRUE(acks.waitFor(3));
  store->waitUntilIdle();
  EXPECT_TRUE(eventually([&] { return asked.load() == 1; })) << "as soon as they wait";

  // The upload failed, or was skipped: nothing makes room, and the uploads are asked again.
  for (int second = 1; second <= 2; ++second) {
    clock->advance(std::chrono::seconds(1));
    EXPECT_TRUE(eventually([&] { return asked.load() == 1 + second; })) << second;
  }
  // Room made: the two are in, and nobody is asked any more.
  ASSERT_TRUE(store->remove({events[0].id, events[1].id}));
  ASSERT_TRUE(acks.waitFor(5));
  const int before = asked.load();
  clock->advance(std::chrono::seconds(3));
  store->waitUntilIdle();
  EXPECT_EQ(asked.load(), before) << "a reminder due finds nothing held";
  EXPECT_EQ(dropped.count("byte_cap"), 0);
}

TEST_F(BatchGroupCommitTest, MoreHeldThanTheMemoryBoundLetsTheCapEvict) {
  // The second record is larger than the memory bound allows to hold; the cap has room for it
  // once the first goes.
  const auto first = makeEvent(kLaneA, "S", 10);
  auto big = EventConverter::createBatchableEvent(
      APIEndpoint::Event(),
      bodyWith(std::string("S"), "STATE-1",
               std::string(BatchEventStorage::kMaxHeldBytes + 1024, 'x')),
      std::string(kLaneA), kDefaultMaxEventAge);
  auto store =
      makeStore(static_cast<std::int64_t>(first.encode()->size() + big.encode()->size()) - 1);
  store->setHoldAtCapWhile([] { return true; });
  store->storeLater(first, acks.done());
  ASSERT_TRUE(acks.waitFor(1));
  store->storeLater(big, acks.done());
  ASSERT_TRUE(acks.waitFor(2));
  EXPECT_TRUE(acks.outcomes()[1]);
  EXPECT_EQ(dropped.count("byte_cap"), 1);
}

// Lane B holds records of an earlier process that its uploads cannot move (or could, lately).
// Lane A's own oldest record is the oldest of all, so the plain oldest-first rule would take it.
TEST_F(BatchGroupCommitTest, AtTheCapRecordsOfLanesThatDoNotDrainGoFirstInsteadOfWaiting) {
  struct Case {
    const char* name;
    bool laneBDrainedLately;
  };
  for (const Case& c :
       {Case{"lane B never drained", false}, Case{"lane B drained 10 s ago", true}}) {
    SCOPED_TRACE(c.name);
    TestSandbox fresh;
    DroppedEvents drops;
    Acks answered;
    LogCapture log;
    auto store = makeStore(drops, 3 * eachSize());
    store->setHoldAtCapWhile([] { return true; });
    const auto ownOldest = makeEvent(kLaneA, "S", 100);
    const auto oldB = makeEvent(kLaneB, "S", 50);
    ASSERT_TRUE(store->store(ownOldest));
    ASSERT_TRUE(store->store(oldB));
    if (c.laneBDrainedLately) {
      const auto sentB = makeEvent(kLaneB, "S", 60);
      ASSERT_TRUE(store->store(sentB));
      ASSERT_TRUE(store->remove({sentB.id}));
      clock->advance(std::chrono::seconds(10));
    }
    ASSERT_TRUE(store->store(makeEvent(kLaneB, "S", 40)));

    const auto live = makeEvent(kLaneA, "S");
    store->storeLater(live, answered.done());
    store->waitUntilIdle();
    if (c.laneBDrainedLately) {
      EXPECT_EQ(store->recordsWaitingForCommit(), 1) << "waits for lane B's uploads";
      EXPECT_EQ(drops.count("byte_cap"), 0);
      continue;
    }
    ASSERT_TRUE(answered.waitFor(1)) << "admitted without waiting for the hold";
    EXPECT_TRUE(answered.outcomes()[0]);
    EXPECT_EQ(drops.count("byte_cap"), 1);
    EXPECT_TRUE(log.contains(std::string("Evicted 1 queued events of lane ") + kLaneB));
    std::set<std::string> kept;
    for (const auto& event : store->getAllEvents()) kept.insert(event.id.uuidString());
    EXPECT_TRUE(kept.contains(ownOldest.id.uuidString()));
    EXPECT_FALSE(kept.contains(oldB.id.uuidString()));
  }
}

TEST_F(BatchGroupCommitTest, HeldRecordsAreLetInAtOnceWhenTheHoldConditionTurnsFalse) {
  auto store = makeStore(2 * eachSize());
  std::atomic<bool> roadHasRoom{true};
  store->setHoldAtCapWhile([&] { return roadHasRoom.load(); });
  std::vector<BatchableEvent> events;
  for (int i = 0; i < 3; ++i) events.push_back(makeEvent(kLaneA, "S", 30 - i));
  for (const auto& event : events) store->storeLater(event, acks.done());
  ASSERT_TRUE(acks.waitFor(2));
  store->waitUntilIdle();
  ASSERT_EQ(store->recordsWaitingForCommit(), 1);

  // The road behind the queue filled up: waiting for the uploads would make its callers wait for
  // the network, so the cap evicts now, without a removal or the hold's deadline.
  roadHasRoom = false;
  store->reconsiderHold();
  ASSERT_TRUE(acks.waitFor(3));
  EXPECT_TRUE(acks.outcomes()[2]);
  EXPECT_EQ(dropped.count("byte_cap"), 1);
}

// Records wait at the cap for 30 s from when they began to wait, or from the last removal since;
// when that runs out, the cap lets in (evicting) every record that waits, more than one commit's
// group, and the records after them, without granting the 30 s again to each group.
TEST_F(BatchGroupCommitTest, TheHoldsTimeRunsFromTheLastRemovalAndRunsOutForEveryGroupAtOnce) {
  struct Case {
    const char* name;
    int removalAfter;  // seconds into the wait; 0: none
  };
  constexpr int kWaiting = static_cast<int>(BatchEventStorage::kMaxGroupRecords) + 10;
  for (const Case& c : {Case{"no removal", 0}, Case{"a removal 10 s into the wait", 10}}) {
    SCOPED_TRACE(c.name);
    TestSandbox fresh;
    DroppedEvents drops;
    Acks answered;
    auto store = makeStore(drops, 3 * eachSize());
    store->setHoldAtCapWhile([] { return true; });
    std::vector<BatchableEvent> filling;
    for (int i = 0; i < 3; ++i) filling.push_back(makeEvent(kLaneA, "S", 5000 - i));
    for (const auto& event : filling) store->storeLater(event, answered.done());
    ASSERT_TRUE(answered.waitFor(3));
    for (int i = 0; i < kWaiting; ++i) {
      store->storeLater(makeEvent(kLaneA, "S", 4000 - i), answered.done());
    }
    store->waitUntilIdle();
    ASSERT_EQ(store->recordsWaitingForCommit(), kWaiting);
    std::size_t admitted = 3;
    if (c.removalAfter > 0) {
      clock->advance(std::chrono::seconds(c.removalAfter));
      ASSERT_TRUE(store->remove({filling[0].id}));
      ASSERT_TRUE(answered.waitFor(++admitted)) << "the oldest waiting takes the room made";
    }
    const std::size_t waitingThen = 3 + kWaiting - admitted;

    // The time runs from the removal, when there was one.
    clock->advance(std::chrono::seconds(29));
    store->waitUntilIdle();
    EXPECT_EQ(store->recordsWaitingForCommit(), static_cast<std::int64_t>(waitingThen));
    EXPECT_EQ(drops.count("byte_cap"), 0);
    clock->advance(std::chrono::seconds(1));
    ASSERT_TRUE(answered.waitFor(3 + kWaiting)) << "every group is let in, not one a deadline";
    store->waitUntilIdle();
    EXPECT_EQ(store->recordsWaitingForCommit(), 0);
    EXPECT_GE(drops.count("byte_cap"), 1);

    // No removal since: a record coming now is let in at once too.
    store->storeLater(makeEvent(kLaneA, "S"), answered.done());
    ASSERT_TRUE(answered.waitFor(4 + kWaiting)) << "the wait is not granted again";
    const auto outcomes = answered.outcomes();
    EXPECT_TRUE(std::all_of(outcomes.begin(), outcomes.end(),
                            [](const Stored& stored) { return stored.has_value(); }));
  }
}

TEST_F(BatchGroupCommitTest, ARecordThatCannotBeEncodedIsRefusedAloneAndTheGroupGoesOn) {
  auto store = makeStore();
  auto broken = makeEvent(kLaneA, "S");
  broken.metadata.createdAt = std::numeric_limits<double>::quiet_NaN();
  const auto sound = makeEvent(kLaneA, "S");
  store->storeLater(broken, acks.done());
  store->storeLater(sound, acks.done());
  ASSERT_TRUE(acks.waitFor(2));
  const auto outcomes = acks.outcomes();
  ASSERT_FALSE(outcomes[0]);
  EXPECT_EQ(std::get<BatchStorageError>(outcomes[0].error()).kind,
            BatchStorageError::Kind::eventEncodingFailed);
  ASSERT_TRUE(outcomes[1]);
  EXPECT_EQ(idsOnDisk(*store), std::set<std::string>{sound.id.uuidString()});
}

TEST_F(BatchGroupCommitTest, ARecordHandedInWithItsStateIdJoinsItsWindowAsAReadAtCommitWould) {
  using Membership = ForegroundWindowMembership;
  std::mutex askedMutex;
  std::vector<std::string> asked;
  window.set([&](const std::string& id) -> Membership::Value {
    {
      std::lock_guard lock(askedMutex);
      asked.push_back(id);
    }
    if (id == "STATE-OPEN") return Membership::Open{7};
    if (id == "STATE-DONE") return Membership::Answered{"S2", std::string(kLaneA)};
    return Membership::None{};
  });
  const auto make = [](std::string body) {
    return EventConverter::createWithStateId(APIEndpoint::Event(), std::move(body),
                                             std::string(kLaneA), kDefaultMaxEventAge);
  };
  auto open = make(bodyWith(std::string(""), "STATE-OPEN"));
  auto answered = make(bodyWith(std::string(""), "STATE-DONE"));
  auto without = make(R"({"name":"e","state":{"sessionId":"S"}})");
  EXPECT_EQ(open.stateId, "STATE-OPEN");
  EXPECT_EQ(without.stateId, std::nullopt);
  EXPECT_EQ(open.event.metadata.sessionId, "");
  EXPECT_EQ(without.event.metadata.sessionId, "S");

  auto store = makeStore();
  for (auto* made : {&open, &answered, &without}) {
    store->storeLater(made->event, made->stateId, acks.done());
  }
  ASSERT_TRUE(acks.waitFor(3));
  const auto outcomes = acks.outcomes();
  ASSERT_TRUE(outcomes[0] && outcomes[1] && outcomes[2]);
  // The answered window's session id reached the record; the open window holds its record back.
  EXPECT_EQ(outcomes[1]->metadata.sessionId, "S2");
  EXPECT_NE(outcomes[1]->payload.find(R"("sessionId":"S2")"), std::string::npos);
  std::set<std::string> selectable;
  for (const auto& event : store->getEventsForBatch(kLaneA, 50, 0, {})) {
    selectable.insert(event.id.uuidString());
  }
  EXPECT_FALSE(selectable.contains(open.event.id.uuidString()));
  std::lock_guard lock(askedMutex);
  EXPECT_EQ(asked, (std::vector<std::string>{"STATE-OPEN", "STATE-DONE"}));
}

// The folder where removed records' files wait for their deletion, beside the queue's folder.
std::filesystem::path removedFolderOf(const std::filesystem::path& queue) {
  return queue.parent_path() / ("." + queue.filename().string() + ".removed");
}

std::set<std::string> namesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST_F(BatchGroupCommitTest, TheUploadersRoundGoesOnWhileAGroupsFilesAreWritten) {
  auto store = makeStore();
  const std::vector<BatchableEvent> first = fiveAcknowledged(*store);

  // The next group's files are held in their writes: admitted and counted, not on disk yet.
  WriteGate writes;
  writes.close();
  disk->beforeEachWrite([&] { writes.pass(); });
  const std::vector<BatchableEvent> second = fiveMore();
  for (const auto& event : second) store->storeLater(event, acks.done());
  ASSERT_TRUE(writes.waitUntilAWriteWaits());

  expectARoundWhileHeldSeesOnlyTheAcknowledged(*store, writes, first, second);
}

TEST_F(BatchGroupCommitTest, APowerCutWhileAGroupIsWrittenLosesOnlyItsUnansweredRecords) {
  auto store = makeStore();
  const std::vector<BatchableEvent> first = fiveAcknowledged(*store);

  // The next five wait behind another write as one group; the power goes at the group's third
  // write: two of its files are written, none synced.
  WriteGate gate;
  gate.close();
  std::atomic<int> writes{0};
  std::atomic<std::size_t> answeredAtTheCut{0};
  disk->beforeEachWrite([&] {
    const int write = ++writes;
    if (write == 1) gate.pass();  // the other record's
    if (write != 4) return;
    answeredAtTheCut = acks.outcomes().size();
    disk->powerCut();
    disk->failAlways(FileOperation::write, EIO);
    disk->failAlways(FileOperation::syncFile, EIO);
    disk->failAlways(FileOperation::syncFolder, EIO);
  });
  const std::vector<BatchableEvent> second = fiveMore();
  const BatchableEvent other = handInBehindAHeldWrite(*store, gate, second, acks);
  ASSERT_TRUE(acks.waitFor(first.size() + second.size()));
  store->waitUntilIdle();
  EXPECT_GE(writes.load(), 4) << "the group reached its third write";
  EXPECT_EQ(answeredAtTheCut.load(), first.size());
  EXPECT_EQ(acks.storedIds(), idsOf(first)) << "none of the group is answered as stored";
  EXPECT_EQ(dropped.count("write_failed"), 5);
  disk->beforeEachWrite({});
  disk->clearFaults();
  store.reset();

  DroppedEvents restartDrops;
  auto reopened = makeStore(restartDrops, kDefaultMaxStorageSize);
  std::set<std::string> expected = idsOf(first);
  expected.insert(other.id.uuidString());  // stored before the group, durable before the cut
  EXPECT_EQ(idsOnDisk(*reopened), expected) << "every answered record, and no other";
  EXPECT_EQ(restartDrops.count("unreadable"), 0);
  EXPECT_EQ(reopened->getCurrentStorageSize(), recordBytesOnDisk());
}

TEST_F(BatchGroupCommitTest, ARewriteOrAFullLoadWhileAGroupIsWrittenFindsEachFileWhole) {
  struct Case {
    const char* name;
    // The operation asked while the group's writes are held; answers how many records it met.
    std::function<std::int64_t(BatchEventStorage&)> operation;
    bool fills;  // the records it met got the session id "S-1"
  };
  const Case cases[] = {
      {"the lane's first session id",
       [](BatchEventStorage& store) { return store.fillWaitingEvents(kLaneA, "S-1"); }, true},
      {"a full load",
       [](BatchEventStorage& store) {
         return static_cast<std::int64_t>(store.getAllEvents().size());
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acks answers;
    auto store = makeStore();
    // Records waiting for a session, whose group's files are held in their writes.
    WriteGate writes;
    writes.close();
    disk->beforeEachWrite([&] { writes.pass(); });
    std::vector<BatchableEvent> waiting;
    for (int i = 0; i < 5; ++i) waiting.push_back(makeEvent(kLaneA, std::nullopt, 10 - i));
    for (const auto& event : waiting) store->storeLater(event, answers.done());
    ASSERT_TRUE(writes.waitUntilAWriteWaits());
    // The operation needs the files: it goes on once they are written (by the write queue or by
    // itself), never finding one missing or half written.
    auto asked = std::async(std::launch::async, [&] { return c.operation(*store); });
    writes.open();
    const std::int64_t met = asked.get();
    ASSERT_TRUE(answers.waitFor(waiting.size()));
    disk->beforeEachWrite({});
    store->waitUntilIdle();

    EXPECT_GE(met, 1) << "the group in its writes was met";
    EXPECT_EQ(answers.storedIds(), idsOf(waiting)) << "every record is stored";
    EXPECT_EQ(dropped.count("unreadable"), 0);
    const auto count = store->eventCount(kLaneA).value();
    EXPECT_EQ(count.all, 5) << "the index lost none of the group";
    EXPECT_EQ(count.waiting, c.fills ? 5 - met : 5);
    std::int64_t filled = 0;
    for (const auto& event : store->getAllEvents()) filled += event.metadata.sessionId == "S-1";
    EXPECT_EQ(filled, c.fills ? met : 0);
    EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());
    ASSERT_TRUE(store->removeAll().has_value());
  }
}

TEST_F(BatchGroupCommitTest, ARemovalSyncsTheFolderOutsideTheStoresBlocks) {
  auto store = makeStore();
  std::vector<BatchableEvent> stored;
  for (int i = 0; i < 3; ++i) stored.push_back(makeEvent(kLaneA, "S", 10 - i));
  for (const auto& event : stored) store->storeLater(event, acks.done());
  ASSERT_TRUE(acks.waitFor(stored.size()));
  store->waitUntilIdle();

  // At the removal's folder sync, on the remover's thread, the store answers another operation:
  // the sync is not inside one of its blocks (there the call would be refused as re-entrant).
  std::atomic<int> folderSyncs{0};
  std::atomic<std::int64_t> measuredThen{-1};
  disk->beforeEachSync([&](FileOperation operation, const std::filesystem::path& path) {
    if (operation != FileOperation::syncFolder || path != folder()) return;
    ++folderSyncs;
    measuredThen = store->thresholdMeasure(kLaneA, {}).count;
  });
  LogCapture log;
  ASSERT_TRUE(store->remove({stored[0].id}));
  disk->beforeEachSync({});
  EXPECT_EQ(folderSyncs.load(), 1);
  EXPECT_EQ(measuredThen.load(), 2) << "the removal's block had ended before its sync";
  EXPECT_EQ(log.count("refused"), 0);

  // And the removal is durable when remove() returned.
  disk->powerCut();
  EXPECT_EQ(idsOnDisk(*makeStore()),
            (std::set<std::string>{stored[1].id.uuidString(), stored[2].id.uuidString()}));
}

TEST_F(BatchGroupCommitTest, RemovedFilesAreDeletedOnceNoCommitIsOnItsWay) {
  auto store = makeStore();
  const auto [first, second] = toAGroupsPendingSyncs(*store);
  const auto removed = removedFolderOf(folder());
  ASSERT_TRUE(store->remove({first[0].id, first[1].id}));
  const std::set<std::string> gone{store->nameFor(first[0].id), store->nameFor(first[1].id)};
  // Out of the queue's folder at once; deleted only after the group's syncs, whose journal commits
  // freeing their blocks would slow. (The counter is compared with the disk once all settled: the
  // pending group may have been handed in as two commits, the second admitted or written at any
  // moment meanwhile.)
  for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(folder() / name)) << name;
  EXPECT_EQ(namesIn(removed), gone);

  syncs_.open();
  ASSERT_TRUE(acks.waitFor(first.size() + second.size()));
  disk->beforeEachSync({});
  store->waitUntilIdle();
  EXPECT_TRUE(namesIn(removed).empty());
  EXPECT_EQ(store->getCurrentStorageSize(), recordBytesOnDisk());

  // What a removal left there when the process ended goes when the store is made again.
  store.reset();
  ASSERT_TRUE(platform::FileSystem::shared()->writeAtomically(removed / "LEFT.bevent", "{}",
                                                              platform::kOwnerOnlyFileMode));
  auto reopened = makeStore();
  EXPECT_TRUE(namesIn(removed).empty());
  EXPECT_EQ(idsOnDisk(*reopened).size(), 8u);
}

}  // namespace
}  // namespace vernalo::testing
