// Ordered writes with host-state sampling: shared asks, the 0.5 s bound, spills to the waiting
// folder, re-asks after partial answers, the 30 s limit, and sibling stores over one tree.
#include "StoreFixture.hpp"

namespace vernalo::testing {
namespace {

// Hands records to stores whose state samples are answered by hand and whose time moves only
// through `advance`, then reads the folders to see when each write ran and which state it got. A
// record without an answer after 0.5 s takes the remembered full state, or spills to the waiting
// folder until a full answer or the 30 s limit. Asks are numbered from 0 in the order they go out,
// and answer(n, …) replies to ask n. Tasks handed in behind a waiting record wait with it, except
// those allowed to pass. One test uses the platform clock instead.
class RecordStoreSampling : public StoreTest {
 protected:
  // Each write reads the host session once: numbering the ids tells the order of the writes.
  std::shared_ptr<Store> makeNumberedStore() {
    auto store = Store::create(
        registry, sharedTelemetry(), [] { return VernaloScreenRecordingMode::screenshot; },
        [this] {
          // The counter goes up before it is used, so the first read yields "write-1". The lock is
          // the same one that guards the list of asks.
          std::lock_guard lock(mutex);
          return VernaloHostSessionStamp{"write-" + std::to_string(++writes), false};
        },
        [this](Store::SampleCompletion completion) {
          // The completion is only stored, so a write stays waiting until the test answers.
          std::lock_guard lock(mutex);
          asks.push_back(std::move(completion));
        },
        sampleClock(), [] { return std::optional<std::string>(); }, kLaneL, root());
    made.push_back(store);
    return store;
  }
  // Recording id → the stored state of its file in the folder.
  std::map<std::string, json::Json> states(const fs::path& folder) {
    std::map<std::string, json::Json> out;
    for (const auto& name : names(folder)) {
      // Cuts the name at its first underscore: "first_….json" gives "first". Two files of one
      // recording would share a key and the later would replace the earlier, so the records must
      // have distinct recording ids.
      out[name.substr(0, name.find('_'))] = object(folder / name)["state"];
    }
    return out;
  }
  int writes = 0;
};

TEST_F(RecordStoreSampling, RecordsWithinOneSecondShareOneAskAndAreWrittenInHandInOrder) {
  auto store = makeNumberedStore();
  // Capture times run backwards, so names do not follow hand-in order.
  store->bufferRecord(envelope(3000), stamp("first"));
  advance(0.3);
  store->bufferRecord(envelope(2000), stamp("second"));
  advance(0.3);
  store->bufferRecord(envelope(1000), stamp("third"));
  // The clock now stands at 0.7 s: the first record is past its 0.5 s bound while the third has
  // waited 0.1 s. All three still hang on the one ask sent at 0.
  advance(0.1);
  EXPECT_EQ(askCount(), 1u);
  settle(store);
  EXPECT_TRUE(names(store->bufferURL()).empty()) << "nothing before the answer";
  answer(0, kFullState);
  settle(store);
  const auto written = states(store->bufferURL());
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written.at("first")["sessionId"], "write-1");
  EXPECT_EQ(written.at("second")["sessionId"], "write-2");
  EXPECT_EQ(written.at("third")["sessionId"], "write-3");
  EXPECT_EQ(written.at("first")["id"], "s1");
  EXPECT_EQ(askCount(), 1u);

  // Moves the clock from 0.7 s to 1.9 s, beyond the second in which records share the first ask.
  // The record after it comes 0.1 s behind the new ask and joins that one.
  advance(1.2);
  store->bufferRecord(envelope(4000), stamp("later"));
  EXPECT_EQ(askCount(), 2u) << "1.2 s after the ask: a new one";
  advance(0.1);
  store->bufferRecord(envelope(4000), stamp("joins"));
  EXPECT_EQ(askCount(), 2u);
}

TEST_F(RecordStoreSampling, NoAnswerAndNoMemorySpillsAtTheBoundUntilALaterFullAnswer) {
  auto store = makeStore();
  store->bufferRecord(envelope(1000), stamp("rec"));
  // Steps of 0.4 s and 0.1 s bracket the bound: nothing has spilled at 0.4 s, and the record has
  // at 0.5 s.
  advance(0.4);
  settle(store);
  EXPECT_TRUE(names(store->waitingFolderURL()).empty());
  advance(0.1);
  settle(store);
  const auto spilled = names(store->waitingFolderURL());
  ASSERT_EQ(spilled.size(), 1u);
  EXPECT_EQ(object(store->waitingFolderURL() / spilled[0])["sessionInherited"], true);

  advance(3);
  store->bufferRecord(envelope(2000), stamp("next"));
  ASSERT_EQ(askCount(), 2u);
  // Ask 0 is never answered. The full state from ask 1 completes both the new record and the
  // spilled one, which also gets its session resolved on the way to the buffer.
  answer(1, kFullState);
  settle(store);
  EXPECT_TRUE(names(store->waitingFolderURL()).empty());
  const auto written = names(store->bufferURL());
  ASSERT_EQ(written.size(), 2u);
  ASSERT_TRUE(std::ranges::count(written, spilled[0])) << "the spilled record keeps its name";
  EXPECT_EQ(object(store->bufferURL() / spilled[0])["state"]["id"], "s1");
  EXPECT_EQ(object(store->bufferURL() / spilled[0])["sessionInherited"], false);

  // The full answer is remembered: a later record whose ask stays silent takes it at the bound.
  advance(2);
  store->bufferRecord(envelope(3000), stamp("silent"));
  advance(0.5);
  settle(store);
  EXPECT_EQ(names(store->bufferURL()).size(), 3u);
  EXPECT_TRUE(names(store->waitingFolderURL()).empty());
}

TEST_F(RecordStoreSampling, APartialAnswerReasksAfterHalfASecondUntilAFullOne) {
  auto store = makeStore();
  store->bufferRecord(envelope(1000), stamp("rec"));
  // This state has a session id but no `id`, and it does not count as full. The record spills
  // without the clock having moved, and the next ask is due 0.5 s later.
  answer(0, std::string(R"({"sessionId":"only"})"));
  settle(store);
  EXPECT_EQ(names(store->waitingFolderURL()).size(), 1u) << "passes its bound at once";
  EXPECT_EQ(askCount(), 1u);
  advance(0.5);
  ASSERT_EQ(askCount(), 2u);
  // An empty answer keeps the cycle going just as a partial one does.
  answer(1, std::nullopt);
  advance(0.5);
  ASSERT_EQ(askCount(), 3u);
  answer(2, kFullState);
  // Long enough for four more rounds of 0.5 s, so a cycle that had not ended would show up in the
  // count.
  advance(2);
  EXPECT_EQ(askCount(), 3u) << "a full answer ends the cycle";
  settle(store);
  EXPECT_EQ(names(store->bufferURL()).size(), 1u);
}

TEST_F(RecordStoreSampling, ASilentSamplerLetsTheWriteThroughAfterThirtySecondsAndTheFlushRuns) {
  auto store = makeStore();
  store->bufferRecord(envelope(1000), stamp("rec"));
  store->flushBufferToQueue();
  advance(0.5);
  settle(store);
  EXPECT_TRUE(names(store->queueURL()).empty()) << "the flush waits behind the write";
  // The 30 s run from the moment the record passed its 0.5 s bound, not from when it was handed
  // in. The clock reads 30.4 s here, but the wait is only 29.9 s; the next 0.2 s bring it to 30.1
  // s and let the write through.
  advance(29.9);  // waited 29.9 s for any full state
  settle(store);
  EXPECT_TRUE(names(store->bufferURL()).empty());
  EXPECT_TRUE(names(store->queueURL()).empty());
  advance(0.2);
  settle(store);
  const auto queuedFiles = names(store->queueURL());
  ASSERT_EQ(queuedFiles.size(), 1u);
  const auto record = object(store->queueURL() / queuedFiles[0]);
  // With no sample ever received, the state consists of the host session id alone.
  EXPECT_EQ(record["state"], (json::Json{{"sessionId", "host-1"}}));
  EXPECT_EQ(queuedCounts(), std::vector<int>{1});
  EXPECT_TRUE(names(store->waitingFolderURL()).empty());
  answer(0, kFullState);  // a very late answer changes nothing already written
  settle(store);
  EXPECT_EQ(names(store->queueURL()), queuedFiles);
}

TEST_F(RecordStoreSampling, ALateFullAnswerWithNothingWaitingIsLoggedOnce) {
  auto store = makeStore();
  store->bufferRecord(envelope(1000), stamp("a"));
  answer(0, kFullState);
  advance(2);
  store->bufferRecord(envelope(2000), stamp("b"));
  advance(0.7);  // released at the bound with the remembered state
  // The answer comes 0.7 s after its ask, when "b" has already been written with the remembered
  // "s1". It cannot change that file, but it replaces the remembered state that "c" takes at its
  // own bound.
  answer(1, std::string(R"({"sessionId":"x","id":"newer"})"));
  settle(store);
  EXPECT_EQ(log.count("Screen recording state sample answered after 0.5 s; it serves the next "
                      "record whose sample misses the bound"),
            1);
  const auto states = names(store->bufferURL());
  ASSERT_EQ(states.size(), 2u);
  for (const auto& name : states) EXPECT_EQ(object(store->bufferURL() / name)["state"]["id"], "s1");
  advance(2);
  store->bufferRecord(envelope(3000), stamp("c"));
  advance(0.5);
  settle(store);
  bool newer = false;
  for (const auto& name : names(store->bufferURL())) {
    newer |= object(store->bufferURL() / name)["state"]["id"] == "newer";
  }
  EXPECT_TRUE(newer) << "the late answer became the remembered state";
}

TEST_F(RecordStoreSampling, TasksPassingWaitingRecordsRunBeforeThemButAfterEarlierTasks) {
  setSession("", true);
  auto store = makeStore();
  store->flushBufferToQueue();  // held: logs once, asks for caps
  settle(store);
  // Handed in before the release below but still waiting for its sample when the release runs. The
  // session changes in between, so the release finds a known host session and an empty buffer.
  store->bufferRecord(envelope(1000), stamp("waits"));
  setSession("host-2", false);
  store->noteHostSessionWriteObserved();  // passes the waiting record
  settle(store);
  EXPECT_EQ(log.count("Screen recording flush held"), 1);
  EXPECT_TRUE(names(store->bufferURL()).empty()) << "the record still waits for its sample";
  answer(0, kFullState);
  settle(store);
  // Had the release run after the write, it would have completed the held flush with this record
  // in the buffer and moved it to the queue.
  EXPECT_EQ(names(store->bufferURL()).size(), 1u) << "the release ran before the record";
}

// Both stores work on the same lane and tree. Ask 0 belongs to the old one and stays unanswered,
// so its spilled record can be completed only by the answer given to the new store's ask 1.
TEST_F(RecordStoreSampling, AFullAnswerToANewStoreReleasesTheOldStoresWaitingWrites) {
  auto old = makeStore();
  old->bufferRecord(envelope(1000), stamp("old"));
  advance(0.5);
  settle(old);
  ASSERT_EQ(names(old->waitingFolderURL()).size(), 1u);
  auto fresh = makeStore();
  fresh->bufferRecord(envelope(2000), stamp("new"));
  answer(1, kFullState);
  settle(old);
  settle(fresh);
  EXPECT_EQ(names(old->bufferURL()).size(), 1u);
  EXPECT_EQ(names(fresh->bufferURL()).size(), 1u);
}

TEST_F(RecordStoreSampling, ThePlatformClockDrivesTheBound) {
  // Built by hand because it needs the platform's clock in place of the fixture's. The sampler
  // lets its completion go without calling it, so the record can reach the waiting folder only
  // through the bound.
  auto store = Store::create(
      registry, sharedTelemetry(), [] { return VernaloScreenRecordingMode::screenshot; },
      [] {
        return VernaloHostSessionStamp{"h", false};
      },
      [](Store::SampleCompletion) {}, VernaloStateSampleClock::system(),
      [] { return std::optional<std::string>(); }, kLaneL, root());
  made.push_back(store);
  store->bufferRecord(envelope(1000), stamp("rec"));
  advance(0.5);
  // Drained ahead of the store, so that whatever the utility queue hands to the store is already
  // there when settle waits for it.
  drain(platform::DispatchQueue::global(platform::Qos::utility));
  settle(store);
  EXPECT_EQ(names(store->waitingFolderURL()).size(), 1u);
}

}  // namespace
}  // namespace vernalo::testing
