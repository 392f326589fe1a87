// Flush, release, retire and drop: where each buffered record goes and which session it carries.
#include <cerrno>

#include "StoreFixture.hpp"
#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {
namespace {

// Plants records with known session ids straight into a store's buffer folder, runs one operation
// on the store, and reads back from disk which folder each record ended in and which session id it
// carries. The session set beforehand decides whether unresolved records can be resolved. The
// table test compares flush, release and retirement this way, and the tests after it cover held
// flushes, drops, closing, fresh writes and a failed rename. The operations only hand work to the
// store, so settle has to come between an operation and the checks on files, log lines or
// counters.
class RecordStoreRelease : public StoreTest {
 protected:
  // `inherited` is written as the file's sessionInherited flag. True marks a record whose session
  // is still open, and an empty `sessionId` beside it means there is no stamped id to fall back
  // on.
  struct Planted {
    std::string file;
    std::string sessionId;
    bool inherited;
  };
  // Two recordings: "done" (finished) and "open" (still recording), each with a resolved record, an
  // unresolved one carrying an id of its own and an unresolved one without.
  const std::vector<Planted> planted{
      {"done_0001.json", "own-d", false},    {"done_0002.json", "stamped", true},
      {"done_0003.json", "", true},          {"open_0004.json", "own-o", false},
      {"open_0005.json", "stamped-o", true}, {"open_0006.json", "", true},
  };

  // "q:<session id>:<inherited>" in the queue, "b:…" still in the buffer, "-" gone.
  std::string where(const std::shared_ptr<Store>& store, const std::string& file) {
    // The queue is looked at first, so a file present in both folders would be reported as queued.
    // "b::1" reads as: still in the buffer, empty session id, still inherited.
    for (const auto& [tag, folder] :
         {std::pair{"q", store->queueURL()}, std::pair{"b", store->bufferURL()}}) {
      if (!fs::exists(folder / file)) continue;
      const auto record = object(folder / file);
      return std::string(tag) + ":" + record["state"]["sessionId"].get<std::string>() + ":" +
             (record["sessionInherited"].get<bool>() ? "1" : "0");
    }
    return "-";
  }
};

TEST_F(RecordStoreRelease, EachOperationSettlesTheBufferByItsRule) {
  using Op = std::function<void(RecordStoreRelease&, const std::shared_ptr<Store>&)>;
  struct Case {
    const char* operation;
    Op run;
    std::vector<std::string> expected;  // in the order of `planted`
    // Equals the number of "q:" entries in `expected`. The check compares against a list of one
    // element, so the operation must also report its moves in a single count.
    int queuedCount;
  };
  const Op flush = [](RecordStoreRelease& t, const std::shared_ptr<Store>& s) {
    t.setSession("host-9", false);
    s->flushBufferToQueue();
  };
  const Op release = [](RecordStoreRelease& t, const std::shared_ptr<Store>& s) {
    t.setSession("host-9", false);
    s->noteHostSessionWriteObserved();
  };
  // The settle in the middle makes the flush meet the empty, inherited session before host-9
  // replaces it. The later release then completes that held flush, which is why the open recording
  // is queued here but stays buffered after a plain release.
  const Op releaseAfterHeldFlush = [](RecordStoreRelease& t, const std::shared_ptr<Store>& s) {
    t.setSession("", true);
    s->flushBufferToQueue();
    settle(s);
    t.setSession("host-9", false);
    s->noteHostSessionWriteObserved();
  };
  // No host session is known, so a stamped id becomes the record's own: "stamped" goes from flag 1
  // to 0. A record without an id has nothing to settle on and keeps flag 1 in the buffer. The open
  // recording's stamped record is resolved too, but not moved.
  const Op releaseStamped = [](RecordStoreRelease& t, const std::shared_ptr<Store>& s) {
    t.setSession("", true);
    s->releaseWithStampedIds();
  };
  // Closing also queues the open recording's resolved record, unlike a release. With the session
  // still inherited, unresolved records stay behind unchanged, stamped or not.
  const Op retireInherited = [](RecordStoreRelease& t, const std::shared_ptr<Store>& s) {
    t.setSession("", true);
    s->close();
  };
  const Op retireKnown = [](RecordStoreRelease& t, const std::shared_ptr<Store>& s) {
    t.setSession("host-9", false);
    s->close();
  };
  // A known host session fills in only the unresolved records; own-d and own-o keep the ids they
  // were written with.
  const std::vector<std::string> allQueued{"q:own-d:0", "q:host-9:0", "q:host-9:0",
                                           "q:own-o:0", "q:host-9:0", "q:host-9:0"};
  const std::vector<Case> cases{
      {"flush", flush, allQueued, 6},
      {"release",
       release,
       {"q:own-d:0", "q:host-9:0", "q:host-9:0", "b:own-o:0", "b:host-9:0", "b:host-9:0"},
       3},
      {"release after a held flush", releaseAfterHeldFlush, allQueued, 6},
      {"release with stamped ids",
       releaseStamped,
       {"q:own-d:0", "q:stamped:0", "b::1", "b:own-o:0", "b:stamped-o:0", "b::1"},
       2},
      {"retire, session inherited",
       retireInherited,
       {"q:own-d:0", "b:stamped:1", "b::1", "q:own-o:0", "b:stamped-o:1", "b::1"},
       2},
      {"retire, session known", retireKnown, allQueued, 6},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty tree and an empty list of counts, so neither files nor counts
    // of the case before can leak into its result.
    fs::remove_all(base());
    {
      std::lock_guard lock(mutex);
      queued.clear();
      openRecording = "open";
    }
    auto store = makeStore();
    store->prepare();
    settle(store);
    // Planted only after start-up has settled, so what moves the files is the operation under
    // test. The first four letters of the name, "done" or "open", serve as the recording id, and
    // "open" matches `openRecording`.
    for (const auto& p : planted) {
      writeFile(
          store->bufferURL() / p.file,
          recordText(p.file.substr(0, 4), {{"sessionId", p.sessionId}, {"k", 1}}, p.inherited));
    }
    c.run(*this, store);
    settle(store);
    std::vector<std::string> outcome;
    for (const auto& p : planted) outcome.push_back(where(store, p.file));
    EXPECT_EQ(outcome, c.expected) << c.operation;
    EXPECT_EQ(queuedCounts(), std::vector<int>{c.queuedCount}) << c.operation;
  }
}

TEST_F(RecordStoreRelease, AHeldFlushLogsOnceAndAsksForCapsEachTime) {
  setSession("", true);
  auto store = makeStore();
  store->prepare();
  settle(store);
  // Taken after start-up has settled, so the difference of 2 belongs to the two flushes alone.
  const int before = capsDueCount();
  store->flushBufferToQueue();
  store->flushBufferToQueue();
  settle(store);
  EXPECT_EQ(log.count("Screen recording flush held: no host session write observed yet "
                      "(REQ-SHR-SES-001e)"),
            1);
  EXPECT_EQ(capsDueCount() - before, 2);
  setSession("host-2", false);
  store->noteHostSessionWriteObserved();
  store->noteHostSessionWriteObserved();  // nothing left: no line, no count
  settle(store);
  EXPECT_TRUE(queuedCounts().empty());
}

TEST_F(RecordStoreRelease, ADropDeletesTheRecordingsRecordsAndCountsThem) {
  auto store = makeStore();
  store->prepare();
  settle(store);
  const auto buffer = store->bufferURL();
  // All five files hold the same text, so S_0003.json can survive the drop of "R" only because of
  // its file name.
  for (const char* name : {"R_0001.json", "R_0002.json", "S_0003.json", "notes.txt", "a.json"}) {
    writeFile(buffer / name, recordText("R", {{"sessionId", "s"}}, false));
  }
  // Without a recording id no record is deleted and the gate counter stays at 0.
  store->dropBuffer(std::nullopt);
  settle(store);
  EXPECT_EQ(names(buffer), (std::vector<std::string>{"R_0001.json", "R_0002.json", "S_0003.json"}));
  const VernaloScreenRecordingTelemetry::Dimensions gate{{"mode", "screenshot"},
                                                         {"reason", "gate"}};
  EXPECT_EQ(telemetry.counter(VernaloScreenRecordingTelemetry::Metric::framesDropped, gate), 0);
  store->dropBuffer("R");
  settle(store);
  EXPECT_EQ(names(buffer), std::vector<std::string>{"S_0003.json"});
  EXPECT_EQ(telemetry.counter(VernaloScreenRecordingTelemetry::Metric::framesDropped, gate), 2);
  EXPECT_TRUE(log.contains("Screen recording dropped 2 buffered records (gate)"));
  EXPECT_TRUE(queuedCounts().empty());
}

TEST_F(RecordStoreRelease, RetirementRemovesEmptyFoldersAndLaterTasksDoNothing) {
  auto store = makeStore(kLaneM);
  store->prepare();
  store->close();
  store->bufferRecord(envelope(1000), stamp("late"));  // closing: dropped
  settle(store);
  EXPECT_FALSE(fs::exists(store->bufferURL()));
  EXPECT_EQ(askCount(), 0u);
  EXPECT_FALSE(Store::holdsRecords(registry, kLaneM.id(), root())) << "the buffer is unregistered";
  // Puts the removed folder back with a record that a working store would queue; a flush handed in
  // after closing must leave it where it is.
  writeFile(store->bufferURL() / "x_1.json", recordText("x", {{"sessionId", "s"}}, false));
  store->flushBufferToQueue();
  settle(store);
  EXPECT_TRUE(fs::exists(store->bufferURL() / "x_1.json"));
}

TEST_F(RecordStoreRelease, ARecordWriteCarriesTheHostSessionOverTheSamplesId) {
  setSession("B", false);
  auto store = makeStore();
  store->bufferRecord(envelope(1000), stamp("rec"));
  answer(0, std::string(R"({"sessionId":"A","battery":3})"));
  settle(store);
  const auto files = names(store->bufferURL());
  ASSERT_EQ(files.size(), 1u);
  const auto record = object(store->bufferURL() / files[0]);
  EXPECT_EQ(record["state"], (json::Json{{"sessionId", "B"}, {"battery", 3}}));
  EXPECT_EQ(record["sessionInherited"], false);
  EXPECT_EQ(record["properties"]["$session_id"], "rec");

  // File names separate the recording id from the rest with an underscore, so an id containing one
  // could not be told apart when the name is read back.
  store->bufferRecord(envelope(2000), stamp("a_b"));  // no usable recording id
  settle(store);
  EXPECT_EQ(names(store->bufferURL()).size(), 1u);
  EXPECT_TRUE(log.contains("Screen recording record refused: no usable recording id"));
  EXPECT_EQ(dropped("write_failed"), 1);
}

TEST_F(RecordStoreRelease, AFailedMoveLeavesTheRecordInTheBufferAndCountsIt) {
  auto store = makeStore();
  store->prepare();
  settle(store);
  writeFile(store->bufferURL() / "r_1.json", recordText("r", {{"sessionId", "s"}}, false));
  auto disk = std::make_shared<FaultyFileSystem>();
  {
    // The settle belongs inside this scope: the move has to run while renames still fail, or it
    // would meet the ordinary file system and succeed.
    ScopedFileSystem installed(disk);
    disk->failAlways(platform::FileOperation::rename, EIO);
    store->flushBufferToQueue();
    settle(store);
  }
  EXPECT_EQ(names(store->bufferURL()), std::vector<std::string>{"r_1.json"});
  EXPECT_TRUE(log.contains("Screen recording record move failed: "));
  EXPECT_EQ(dropped("write_failed"), 1);
  EXPECT_TRUE(queuedCounts().empty());
  store->flushBufferToQueue();  // the next flush moves it
  settle(store);
  EXPECT_EQ(names(store->queueURL()), std::vector<std::string>{"r_1.json"});
  EXPECT_EQ(queuedCounts(), std::vector<int>{1});
}

}  // namespace
}  // namespace vernalo::testing
