// The store's folder tree: markers, queue folders, modes, the home-lane rule, start-up sweeps and
// what a planted link may not reach.
#include <sys/stat.h>

#include <cerrno>

#include "StoreFixture.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

class RecordStoreLayout : public StoreTest {};

TEST_F(RecordStoreLayout, AFirstStoreMakesItsLaneHomeAndALaterLaneQueuesApart) {
  auto first = makeStore(kLaneL);
  EXPECT_EQ(first->homeLaneId(), kLaneL.id());
  // This process's queue tree, named by its owner id.
  const auto own = first->ownQueuesURL();
  EXPECT_EQ(own.parent_path(), base() / "queues");
  EXPECT_TRUE(recordstore::isGenerationId(own.filename().string())) << own;
  EXPECT_EQ(first->queueURL(), own / "records");
  EXPECT_FALSE(fs::exists(base())) << "opening creates no folder";
  first->prepare();
  first->bufferRecord(envelope(1000), stamp("rec"));
  answer(0, kFullState);
  settle(first);

  EXPECT_EQ(read(base() / "lane"), kLaneL.id());
  EXPECT_EQ(read(base() / "endpoint"), kLaneL.endpoint);
  EXPECT_EQ(first->bufferURL(), base() / "buffers" / (kLaneL.id() + "_" + first->generationId()));
  const auto files = names(first->bufferURL());
  ASSERT_EQ(files.size(), 1u);
  for (const auto& folder :
       {base(), base() / "buffers", first->bufferURL(), base() / "queues", own, own / "records"}) {
    EXPECT_EQ(modeOf(folder), 0700u) << folder;
  }
  // The owners' lock files beside what they own: the buffer's, and the process's queue tree's.
  for (const auto& file :
       {base() / "lane", base() / "endpoint", first->bufferURL() / files[0],
        recordstore::lockFileOf(first->bufferURL()), recordstore::lockFileOf(own)}) {
    EXPECT_EQ(modeOf(file), 0600u) << file;
  }
  EXPECT_EQ(capsDueCount(), 1);
  EXPECT_TRUE(queuedCounts().empty());

  auto later = makeStore(kLaneM);
  later->prepare();
  settle(later);
  EXPECT_EQ(later->homeLaneId(), kLaneL.id());
  EXPECT_EQ(later->queueURL(), own / "lanes" / kLaneM.id() / "records");
  EXPECT_TRUE(fs::is_directory(later->queueURL()));
  EXPECT_EQ(read(base() / "lanes" / kLaneM.id() / "endpoint"), kLaneM.endpoint);
  EXPECT_EQ(read(base() / "lane"), kLaneL.id());
  EXPECT_EQ(makeStore(kLaneL)->queueURL(), own / "records");
  EXPECT_EQ(makeStore(std::nullopt)->queueURL(), own / "records");
}

TEST_F(RecordStoreLayout, TheHomeLaneRuleReadsTheMarker) {
  struct Case {
    const char* what;
    std::optional<std::string> marker;  // none: a folder stands in its place (unreadable)
    std::optional<std::string> home;
    bool queuesApart;
    bool logs;
  };
  const std::vector<Case> cases{
      {"trailing line end", kLaneL.id() + "\n", kLaneL.id() + "\n", true, false},
      {"empty", std::string(), kLaneL.id(), false, false},
      {"not UTF-8", std::string("\xff\xfe"), kLaneL.id(), false, false},
      {"unreadable", std::nullopt, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(base());
    if (c.marker) {
      writeFile(base() / "lane", *c.marker);
    } else {
      fs::create_directories(base() / "lane");
    }
    log.clear();
    auto store = makeStore(kLaneL);
    EXPECT_EQ(store->homeLaneId(), c.home) << c.what;
    EXPECT_EQ(store->queueURL() != store->ownQueuesURL() / "records", c.queuesApart) << c.what;
    EXPECT_EQ(log.contains("Screen recording cannot read the stored lane yet; `records/` waits and "
                           "this install queues apart"),
              c.logs)
        << c.what;
  }
}

TEST_F(RecordStoreLayout, StartUpSweepsLitterOutOfQueuesTakesOverOldRecordsAndDeletesDeadWaiting) {
  writeFile(base() / "records" / "stray.txt", "x");
  writeFile(base() / "records" / "sub" / "a_b.json", "x");
  writeFile(base() / "records" / "keep_1.json", "{}");
  const std::string deadWaiting = kLaneM.id() + "_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  writeFile(base() / "waiting" / deadWaiting / "r_1.json", "{}");
  writeFile(base() / "waiting" / "not-a-buffer" / "r_1.json", "{}");
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  // The record an earlier version queued is this process's to deliver now.
  EXPECT_EQ(names(base() / "records"), std::vector<std::string>{});
  EXPECT_EQ(names(store->queueURL()), std::vector<std::string>{"keep_1.json"});
  EXPECT_FALSE(fs::exists(base() / "waiting" / deadWaiting));
  EXPECT_TRUE(fs::exists(base() / "waiting" / "not-a-buffer" / "r_1.json"));
}

TEST_F(RecordStoreLayout, APlantedLinkIsNeitherFollowedNorDeletedInto) {
  const auto outside = sandbox.root() / "outside";
  writeFile(outside / "records" / "victim_1.json",
            recordText("victim", {{"sessionId", "s"}}, false));
  writeFile(outside / "other_2.json", "{}");
  fs::create_directories(base() / "lanes");
  fs::create_directory_symlink(outside, base() / "lanes" / kLaneM.id());
  fs::create_directory_symlink(outside, base() / "lanes" / "linked");
  const std::string linkedBuffer = kLaneM.id() + "_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  fs::create_directories(base() / "buffers");
  fs::create_directory_symlink(outside, base() / "buffers" / linkedBuffer);
  fs::create_directories(base() / "waiting");
  fs::create_directory_symlink(outside, base() / "waiting" / linkedBuffer);

  auto store = makeStore(kLaneL);
  store->prepare();
  EXPECT_TRUE(list(store).empty());
  store->purgeAllRecords();
  settle(store);
  EXPECT_TRUE(fs::exists(outside / "records" / "victim_1.json"));
  EXPECT_TRUE(fs::exists(outside / "other_2.json"));
  EXPECT_TRUE(fs::is_symlink(base() / "lanes" / kLaneM.id()));
  EXPECT_FALSE(Store::holdsRecords(registry, kLaneM.id(), root()));
}

// Only real folders hold records. Whatever stands where the store writes (a link to a folder
// outside, a plain file) is removed as itself, at start-up or before the write or move that needs
// the folder, and a real owner-only folder is made there: nothing reaches the link's target, and
// the record is queued where the listing, the caps and an erasure find it.
TEST_F(RecordStoreLayout, ALinkOrFileWhereTheStoreWritesIsReplacedByARealFolder) {
  struct Case {
    std::string place;  // below the base; "M" stands for lane M's id
    bool link;          // a link to a folder outside, else a plain file
    bool atStart;       // planted before the store is prepared, else just after
  };
  // "O" stands for this process's owner id, "M" for lane M's id.
  const std::vector<Case> cases{
      {"queues/O/records", true, true},
      {"queues/O/records", true, false},
      {"queues/O/records", false, false},
      {"queues", true, true},
      {"queues", false, false},
      {"queues/O", true, false},
      {"queues/O/lanes/M/records", true, false},
      {"queues/O/lanes/M/records", false, true},
      {"queues/O/lanes", true, false},
      {"buffers", true, true},
      {"buffers", true, false},
      {"buffers", false, false},
      {"waiting", true, false},
      {"waiting", false, false},
      {"lanes/M", true, true},  // the lane's endpoint marker
      {"lanes/M", false, true},
      {"lanes", true, true},
      {"lanes", false, true},
  };
  const auto outside = sandbox.root() / "outside";
  for (const auto& c : cases) {
    const std::string what =
        c.place + (c.link ? " (link" : " (file") + (c.atStart ? ", at start)" : ", after start)");
    Store::purgeDirectories(registry, base());  // forgets the host state the last case answered
    fs::remove_all(base());
    fs::remove_all(outside);
    fs::create_directories(outside);
    const bool ofLaneM = c.place.find("lanes") != std::string::npos;
    writeFile(base() / "lane", kLaneL.id());  // lane M queues under "lanes"
    std::string relative = c.place;
    for (const auto& [mark, name] :
         {std::pair{'M', kLaneM.id()}, std::pair{'O', registry.ownerOf(base())}}) {
      if (const auto at = relative.find(mark); at != std::string::npos) {
        relative.replace(at, 1, name);
      }
    }
    const auto place = base() / relative;
    const auto plant = [&] {
      fs::remove_all(place);
      fs::create_directories(place.parent_path());
      if (c.link) {
        fs::create_directory_symlink(outside, place);
      } else {
        writeFile(place, "not a folder");
      }
    };

    const auto linesBefore = log.count(
        "Screen recording removed a foreign entry in place of its "
        "folder: " +
        relative);
    if (c.atStart) plant();
    auto store = makeStore(ofLaneM ? kLaneM : kLaneL);
    store->prepare();
    settle(store);
    if (!c.atStart) plant();
    const auto asksBefore = askCount();
    store->bufferRecord(envelope(1000), stamp("rec"));
    advance(Store::kSampleBoundSeconds);  // unanswered: the record is parked in the waiting folder
    settle(store);
    EXPECT_EQ(names(store->waitingFolderURL()).size(), 1u) << what << ": parked";
    answer(asksBefore, kFullState);
    store->flushBufferToQueue();
    settle(store);

    EXPECT_TRUE(names(outside).empty()) << what << ": nothing reaches the link's target";
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(place))) << what;
    EXPECT_EQ(modeOf(place), 0700u) << what;
    EXPECT_EQ(
        log.count("Screen recording removed a foreign entry in place of its folder: " + relative),
        linesBefore + 1)
        << what;
    const auto listed = list(store);
    ASSERT_EQ(listed.size(), 1u) << what;
    EXPECT_EQ(listed[0].recordingId, "rec") << what;
    EXPECT_FALSE(listed[0].waiting) << what;
    EXPECT_EQ(names(store->queueURL()), std::vector<std::string>{listed[0].filename}) << what;
    EXPECT_EQ(dropped("write_failed"), 0) << what;
  }
}

// A move into a folder whose place holds something that cannot be removed is refused: the record
// stays in its buffer, nothing is counted as lost, and the next flush moves it once the way is
// clear.
TEST_F(RecordStoreLayout, AMoveIntoALinkThatStaysIsRefusedAndTheRecordStaysBuffered) {
  const auto outside = sandbox.root() / "outside";
  fs::create_directories(outside);
  auto store = makeStore(kLaneL);
  store->prepare();
  store->bufferRecord(envelope(1000), stamp("rec"));
  answer(0, kFullState);
  settle(store);
  fs::remove_all(store->queueURL());
  fs::create_directory_symlink(outside, store->queueURL());

  auto disk = std::make_shared<FaultyFileSystem>();
  {
    ScopedFileSystem installed(disk);
    disk->failAlways(platform::FileOperation::remove, EPERM);
    store->flushBufferToQueue();
    settle(store);
  }
  EXPECT_TRUE(names(outside).empty());
  EXPECT_EQ(names(store->bufferURL()).size(), 1u) << "the record stays in its buffer";
  EXPECT_TRUE(log.contains("Screen recording record move refused"));
  EXPECT_EQ(dropped("write_failed"), 0);

  store->flushBufferToQueue();
  settle(store);
  EXPECT_TRUE(names(outside).empty());
  EXPECT_TRUE(names(store->bufferURL()).empty());
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(store->queueURL())));
  EXPECT_EQ(names(store->queueURL()).size(), 1u);
}

TEST_F(RecordStoreLayout, HoldsRecordsAsksLiveStoresBuffersAndQueues) {
  EXPECT_FALSE(Store::holdsRecords(registry, kLaneM.id(), root()));
  {
    auto live = makeStore(kLaneM, false);  // nothing of it is left on its queue
    EXPECT_TRUE(Store::holdsRecords(registry, kLaneM.id(), root())) << "alive, no file yet";
  }
  writeFile(
      base() / "waiting" / (kLaneM.id() + "_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b") / "r_1.json",
      "{}");
  EXPECT_FALSE(Store::holdsRecords(registry, kLaneM.id(), root()))
      << "waiting folders do not count";
  const auto buffer = base() / "buffers" / (kLaneM.id() + "_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
  writeFile(buffer / "r_1.json", "{}");
  EXPECT_TRUE(Store::holdsRecords(registry, kLaneM.id(), root()));
  fs::remove_all(buffer);
  writeFile(base() / "lanes" / kLaneM.id() / "records" / "r_1.json", "{}");
  EXPECT_TRUE(Store::holdsRecords(registry, kLaneM.id(), root()));
  writeFile(base() / "records" / "r_2.json", "{}");
  writeFile(base() / "lane", kLaneL.id());
  EXPECT_TRUE(Store::holdsRecords(registry, kLaneL.id(), root()));
  writeFile(base() / "lane", kLaneM.id());
  EXPECT_FALSE(Store::holdsRecords(registry, kLaneL.id(), root()));

  // A process's queue tree, live or not, the same way.
  fs::remove_all(base() / "records");
  fs::remove_all(base() / "lanes");
  const auto tree = base() / "queues" / "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2c";
  writeFile(tree / "lanes" / kLaneL.id() / "records" / "r_3.json", "{}");
  EXPECT_TRUE(Store::holdsRecords(registry, kLaneL.id(), root()));
  EXPECT_FALSE(Store::holdsRecords(registry, kLaneM.id(), root()));
  writeFile(tree / "records" / "r_4.json", "{}");
  EXPECT_TRUE(Store::holdsRecords(registry, kLaneM.id(), root())) << "the home lane's queue";
}

}  // namespace
}  // namespace vernalo::testing
