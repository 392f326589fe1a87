// The drain controller's access to the queue: listing order, reading with the unreadable checks,
// refusals kept, deletion by name, and completions once on io.
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "StoreFixture.hpp"
#include "recording/store/VernaloStoredState.hpp"
#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

constexpr const char* kDeadGeneration = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

class RecordStoreQueue : public StoreTest {
 protected:
  std::optional<std::string> readRecord(const std::shared_ptr<Store>& store, std::string name) {
    std::promise<std::optional<std::string>> read;
    store->readQueuedRecord(std::move(name), [&](std::optional<std::string> bytes) {
      EXPECT_TRUE(store->io().isCurrent());
      read.set_value(std::move(bytes));
    });
    return read.get_future().get();
  }
  VernaloQueueDeleteOutcome remove(const std::shared_ptr<Store>& store,
                                   std::vector<std::string> names) {
    std::promise<VernaloQueueDeleteOutcome> outcome;
    store->deleteQueuedRecords(std::move(names), [&](VernaloQueueDeleteOutcome result) {
      EXPECT_TRUE(store->io().isCurrent());
      outcome.set_value(std::move(result));
    });
    return outcome.get_future().get();
  }
  const std::string good = recordText("r", {{"sessionId", "s"}}, false);
};

TEST_F(RecordStoreQueue, AListingOrdersEveryLanesRecordsByUuid) {
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  writeFile(store->queueURL() / "r1_B.json", good);
  writeFile(store->ownQueuesURL() / "lanes" / kLaneM.id() / "records" / "r2_A.json", good);
  writeFile(base() / "records" / "z_C.json", good);  // queued by an earlier version: taken over
  writeFile(store->queueURL() / "a_C.json", good);
  writeFile(store->queueURL() / "nounderscore.json", good);
  // Unresolved, with no session of its own: it stays in its dead buffer, held back.
  writeFile(base() / "buffers" / (kLaneL.id() + "_" + kDeadGeneration) / "a_C.json",
            recordText("a", {{"sessionId", ""}}, true));
  writeFile(store->bufferURL() / "own_D.json", good);

  const auto listing = list(store);
  std::vector<std::string> order;
  for (const auto& record : listing) {
    order.push_back(record.filename + (record.waiting ? " waiting" : " ") +
                    record.lane.value_or("-"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"r2_A.json " + kLaneM.id(), "r1_B.json " + kLaneL.id(),
                                             "a_C.json " + kLaneL.id(), "a_C.json waiting-",
                                             "z_C.json " + kLaneL.id()}))
      << "the own buffer is listed only while a flush is held";
  EXPECT_EQ(listing[3].bufferLane, kLaneL.id()) << "a buffered record tells its buffer's lane";
  EXPECT_EQ(listing[2].bufferLane, std::nullopt);
  EXPECT_EQ(listing[0].byteSize, static_cast<std::int64_t>(good.size()));
  EXPECT_TRUE(names(base() / "records").empty());
  EXPECT_EQ(listing[0].recordingId, "r2");
  EXPECT_EQ(listing[0].uuidv7, "A");

  setSession("", true);
  EXPECT_EQ(list(store).size(), 6u);
  EXPECT_EQ(list(store).back().filename, "own_D.json");
}

TEST_F(RecordStoreQueue, UnreadableRecordsAreDeletedAndCountedButAStringsCommaIsNot) {
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  struct Case {
    std::string name;
    std::string bytes;
    bool readable;
  };
  const std::vector<Case> cases{
      {"comma_1.json", R"({"a":[1,2,],"state":{}})", false},
      {"zero_2.json", std::string("{\"a\":\"x\0\"}", 10), false},
      {"array_3.json", "[1]", false},
      {"empty_4.json", "", false},
      {"instring_5.json", R"({"a":"x,]","state":{}})", true},
  };
  for (const auto& c : cases) {
    writeFile(store->queueURL() / c.name, c.bytes);
    const auto bytes = readRecord(store, c.name);
    EXPECT_EQ(bytes.has_value(), c.readable) << c.name;
    if (bytes) {
      EXPECT_EQ(*bytes, c.bytes);
    }
    EXPECT_EQ(fs::exists(store->queueURL() / c.name), c.readable) << c.name;
    EXPECT_EQ(log.contains("Screen recording queued record unreadable, dropping: " + c.name),
              !c.readable);
  }
  EXPECT_EQ(dropped("unreadable"), 4);
  EXPECT_EQ(readRecord(store, "missing_9.json"), std::nullopt);
  EXPECT_EQ(readRecord(store, "nounderscore.json"), std::nullopt);
  writeFile(store->bufferURL() / "buffered_1.json", good);
  EXPECT_EQ(readRecord(store, "buffered_1.json"), std::nullopt) << "buffers are not read";
  EXPECT_EQ(dropped("unreadable"), 4);
}

TEST_F(RecordStoreQueue, AReadRefusedForNowKeepsTheFile) {
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  writeFile(store->queueURL() / "r_1.json", good);
  auto disk = std::make_shared<FaultyFileSystem>();
  {
    ScopedFileSystem installed(disk);
    disk->failNth(platform::FileOperation::read, 1, EACCES);
    EXPECT_EQ(readRecord(store, "r_1.json"), std::nullopt);
  }
  EXPECT_TRUE(fs::exists(store->queueURL() / "r_1.json"));
  EXPECT_TRUE(log.contains("Screen recording queued record not readable yet, kept: r_1.json"));
  EXPECT_EQ(dropped("unreadable"), 0);
  EXPECT_EQ(readRecord(store, "r_1.json"), good);
}

TEST_F(RecordStoreQueue, DeletionsByNameCountWhatIsGone) {
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  writeFile(store->queueURL() / "q_1.json", good);
  writeFile(store->ownQueuesURL() / "lanes" / kLaneM.id() / "records" / "m_2.json", good);
  writeFile(store->bufferURL() / "own_3.json", good);
  const auto dead = base() / "buffers" / (kLaneL.id() + "_" + kDeadGeneration);
  writeFile(dead / "dead_4.json", good);
  const auto outcome = remove(store, {"q_1.json", "m_2.json", "own_3.json", "dead_4.json",
                                      "vanished_5.json", "nounderscore.json", "../x_1.json"});
  EXPECT_EQ(outcome.deleted, 5);
  EXPECT_EQ(outcome.failed, (std::vector<std::string>{"nounderscore.json", "../x_1.json"}));
  EXPECT_TRUE(names(store->queueURL()).empty());
  EXPECT_TRUE(names(store->bufferURL()).empty());
  EXPECT_FALSE(fs::exists(dead / "dead_4.json"));
}

// Entries named like records that can never be read as one (a folder with content, a FIFO, a
// link to a record outside, a file its owner may not read) are removed as themselves wherever the
// store reads: the queue folders it takes over (an earlier version's), its own, and the dead
// buffers its listing walks. Each goes once, with one line; no listing reports it; nothing outside
// is touched.
TEST_F(RecordStoreQueue, EntriesNamedLikeRecordsThatAreNoRecordFilesAreRemovedOnceWithOneLine) {
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  const auto outside = sandbox.root() / "outside";
  writeFile(outside / "victim_1.json", good);
  const auto dead = base() / "buffers" / (kLaneL.id() + "_" + kDeadGeneration);
  std::vector<fs::path> planted;
  for (const auto& [folder, tag] : {std::pair{base() / "records", "p"},
                                    std::pair{store->queueURL(), "q"}, std::pair{dead, "d"}}) {
    fs::create_directories(folder);
    const auto at = [&, tag = std::string(tag)](const std::string& kind) {
      planted.push_back(folder / (kind + "_" + tag + ".json"));
      return planted.back();
    };
    writeFile(at("folder") / "inner_1.json", good);
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_symlink(outside / "victim_1.json", at("link"));
    writeFile(at("locked"), good);
    fs::permissions(planted.back(), fs::perms::none);
  }
  writeFile(base() / "records" / "good_1.json", good);

  for (int pass = 0; pass < 2; ++pass) {
    const auto listed = list(store);
    ASSERT_EQ(listed.size(), 1u) << "pass " << pass;
    EXPECT_EQ(listed[0].filename, "good_1.json");
  }
  for (const auto& path : planted) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    EXPECT_EQ(log.count("Screen recording removed an entry named like a record that is no record "
                        "file: " +
                        path.filename().string()),
              1)
        << path;
  }
  EXPECT_EQ(read(outside / "victim_1.json"), good) << "a link is removed, never followed";
  EXPECT_EQ(dropped("unreadable"), 0) << "no record was lost";

  // Met by a read or a deletion by name instead (planted after the listing), the same.
  writeFile(store->queueURL() / "read_1.json" / "inner_1.json", good);
  EXPECT_EQ(readRecord(store, "read_1.json"), std::nullopt);
  EXPECT_FALSE(fs::exists(store->queueURL() / "read_1.json"));
  writeFile(store->queueURL() / "gone_1.json" / "inner_1.json", good);
  EXPECT_EQ(remove(store, {"gone_1.json"}), (VernaloQueueDeleteOutcome{1, {}}));
  EXPECT_FALSE(fs::exists(store->queueURL() / "gone_1.json"));
  EXPECT_FALSE(log.contains("could not be deleted"));
}

// A record file past the size a record may have (written by the store, as a record that grew that
// large is) can never be read back: wherever the store meets it (a listing of the queue folders or
// of a dead buffer, a read by name, the sweep of a dead buffer at start-up) it is dropped as an
// unreadable record is, once, with one error line, and counted. The good records beside it stay.
TEST_F(RecordStoreQueue, ARecordPastTheSizeARecordMayHaveIsDroppedAndCountedAsUnreadable) {
  const auto dead = base() / "buffers" / (kLaneL.id() + "_" + kDeadGeneration);
  const auto oversized = [&](const fs::path& file) {
    writeFile(file, good);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::resize_file(file, recordstore::kMaxRecordBytes + 1);  // sparse: no disk is used
  };
  const auto line = [](const std::string& name) {
    return "Screen recording record unreadable (past " +
           std::to_string(recordstore::kMaxRecordBytes) + " bytes), dropping: " + name;
  };
  // The sweep of a dead buffer at start-up.
  oversized(dead / "swept_1.json");
  writeFile(dead / "fine_2.json", good);
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  EXPECT_EQ(names(store->queueURL()), std::vector<std::string>{"fine_2.json"});
  EXPECT_EQ(log.count(line("swept_1.json")), 1);
  EXPECT_EQ(dropped("unreadable"), 1);

  // A listing of the queue folders (an earlier version's, taken over), of a lane's own folder and
  // of a dead buffer.
  oversized(base() / "records" / "listed_3.json");
  oversized(base() / "lanes" / kLaneM.id() / "records" / "lane_4.json");
  oversized(dead / "dead_5.json");
  for (int pass = 0; pass < 2; ++pass) {
    const auto listed = list(store);
    ASSERT_EQ(listed.size(), 1u) << "pass " << pass;
    EXPECT_EQ(listed[0].filename, "fine_2.json");
  }
  for (const std::string name : {"listed_3.json", "lane_4.json", "dead_5.json"}) {
    EXPECT_EQ(log.count(line(name)), 1) << name;
  }
  EXPECT_EQ(dropped("unreadable"), 4);

  // A read by name, planted after the listing.
  oversized(store->queueURL() / "read_6.json");
  EXPECT_EQ(readRecord(store, "read_6.json"), std::nullopt);
  EXPECT_FALSE(fs::exists(store->queueURL() / "read_6.json"));
  EXPECT_EQ(log.count(line("read_6.json")), 1);
  EXPECT_EQ(dropped("unreadable"), 5);
  EXPECT_FALSE(log.contains("no record file")) << "each is a lost record, not a foreign entry";
  EXPECT_EQ(readRecord(store, "fine_2.json"), good);
}

// Bytes that read as no record in a dead buffer (garbage, a truncated record) are dropped by the
// sweep that reads them: once, counted, with one line each. The good record beside them is queued.
TEST_F(RecordStoreQueue, UnreadableRecordsOfADeadBufferAreDroppedWithOneLineEach) {
  const auto dead = base() / "buffers" / (kLaneL.id() + "_" + kDeadGeneration);
  writeFile(dead / "junk_1.json", "\x89PNG\r\n not a record");
  writeFile(dead / "cut_2.json", good.substr(0, good.size() / 2));
  writeFile(dead / "fine_3.json", good);
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  EXPECT_EQ(names(store->queueURL()), std::vector<std::string>{"fine_3.json"});
  EXPECT_FALSE(fs::exists(dead));
  for (const std::string name : {"junk_1.json", "cut_2.json"}) {
    EXPECT_EQ(log.count("Screen recording buffered record unreadable, dropping: " + name), 1);
  }
  EXPECT_EQ(dropped("unreadable"), 2);
}

TEST_F(RecordStoreQueue, ThePendingListingWaitsForTheWritesHandedInBefore) {
  auto store = makeStore(kLaneL);
  store->prepare();
  store->bufferRecord(envelope(1000), stamp("rec"));
  store->flushBufferToQueue();
  std::atomic<int> calls{0};
  std::promise<std::vector<VernaloQueuedRecord>> listed;
  store->listQueueAfterPendingTasks([&](std::vector<VernaloQueuedRecord> records) {
    EXPECT_TRUE(store->io().isCurrent());
    if (++calls == 1) listed.set_value(std::move(records));
  });
  settle(store);
  EXPECT_EQ(calls.load(), 0);
  answer(0, kFullState);
  const auto records = listed.get_future().get();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].recordingId, "rec");
  EXPECT_FALSE(records[0].waiting);
  settle(store);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace vernalo::testing
