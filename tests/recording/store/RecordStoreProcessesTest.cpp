// Processes of one program over one tree: what a live process buffered, parked or queued stays its
// own (no other start recovers it, no other listing reports it), and what a process that is gone
// left is taken over whole and once, by a running process at its next listing or by the next start.
// The other processes are real ones (this program run again), so the kernel's locks are seen as a
// process's end drops them.
#include <csignal>
#include <map>
#include <memory>
#include <set>

#include "StoreFixture.hpp"
#include "support/recording/SiblingProcess.hpp"

namespace vernalo::testing {
namespace {

constexpr int kQueued = 5;
constexpr int kBuffered = 3;
constexpr int kDeadRecords = 20;
constexpr const char* kDeadGeneration = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

// A store of lane L over `root` whose host answers every sample at once and whose session is
// known, as a process's install opens it.
std::shared_ptr<Store> openStore(VernaloRecordStoreRegistry& registry, const fs::path& root,
                                 std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry) {
  return Store::create(
      registry, std::move(telemetry), [] { return VernaloScreenRecordingMode::screenshot; },
      [] {
        return VernaloHostSessionStamp{"host-1", false};
      },
      [](Store::SampleCompletion completion) { completion(kFullState); },
      VernaloStateSampleClock::system(), [] { return std::optional<std::string>(); }, kLaneL, root);
}

// Buffers `n` records of `recordingId`, captured 1 ms apart from `firstMs`, and waits for their
// writes.
void buffer(Store& store, const std::string& recordingId, int n, std::int64_t firstMs) {
  for (int i = 0; i < n; ++i) {
    store.bufferRecord(StoreTest::envelope(firstMs + i), StoreTest::stamp(recordingId));
  }
  store.io().sync([] {});
}

// A listing as one side tells it to the other: one line per record, its name and whether it waits.
std::string describe(const std::vector<VernaloQueuedRecord>& listing) {
  std::string text;
  for (const auto& record : listing) {
    text += record.filename + (record.waiting ? " waiting" : "") + "\n";
  }
  return text;
}
// How many records of each recording a listing holds ("<id> waiting" for those still buffered);
// every record once, or "twice" counts the names met again.
using Tally = std::map<std::string, int>;
Tally tally(const std::vector<std::string>& listed) {
  Tally out;
  std::set<std::string> seen;
  for (const auto& line : listed) {
    const auto name = line.substr(0, line.find(' '));
    if (!seen.insert(name).second) ++out["twice"];
    const auto id = name.substr(0, name.find('_'));
    ++out[line.ends_with(" waiting") ? id + " waiting" : id];
  }
  return out;
}
Tally tally(const std::vector<VernaloQueuedRecord>& listing) {
  return tally(linesOf(describe(listing)));
}

class RecordStoreProcessChild : public StoreTest {};

// Run only as the sibling of the first test below: queues kQueued records ("<tag>q"), buffers
// kBuffered ("<tag>b"), parks one in its waiting folder, tells what it lists, then waits to be
// killed.
TEST_F(RecordStoreProcessChild, KeepsItsRecordsUntilKilled) {
  const auto side = SiblingSide::ofThisProcess();
  if (!side) GTEST_SKIP() << "runs as a child process only";
  const auto& tag = side->steps.tag();
  auto store = openStore(registry, side->root, sharedTelemetry());
  store->prepare();
  buffer(*store, tag + "q", kQueued, 1000);
  store->flushBufferToQueue();
  buffer(*store, tag + "b", kBuffered, 2000);
  writeFile(store->waitingFolderURL() / (tag + "w_0190a000-0000-7000-8000-0000000000f1.json"),
            recordText(tag + "w", json::Json::object(), true));
  side->say("ready", describe(list(store)));
  if (side->await("die")) std::raise(SIGKILL);
}

// Run only as a sibling of the second test below: opens its store, and at the word starts it and
// tells what it lists, then ends when told.
TEST_F(RecordStoreProcessChild, StartsWhenTold) {
  const auto side = SiblingSide::ofThisProcess();
  if (!side) GTEST_SKIP() << "runs as a child process only";
  auto store = openStore(registry, side->root, sharedTelemetry());
  side->say("armed");
  ASSERT_TRUE(side->await("start"));
  store->prepare();
  settle(store);
  side->say("listed", describe(list(store)));
  EXPECT_EQ(dropped("write_failed"), 0);
  EXPECT_TRUE(side->await("end"));
}

class RecordStoreProcesses : public StoreTest {
 protected:
  fs::path control() const { return sandbox.root() / "control"; }

  // The records in the buffer and waiting folders of every store but `own`.
  std::size_t othersFiles(const std::vector<std::shared_ptr<Store>>& own) {
    std::size_t count = 0;
    for (const char* kind : {"buffers", "waiting"}) {
      for (const auto& name : names(base() / kind)) {
        const bool mine = std::ranges::any_of(
            own, [&](const auto& store) { return store->bufferName() == name; });
        if (!mine && fs::is_directory(base() / kind / name)) {
          count += names(base() / kind / name).size();
        }
      }
    }
    return count;
  }
};

TEST_F(RecordStoreProcesses, ALiveProcessKeepsItsOwnAndADeadOnesRecordsAreTakenOverOnce) {
  auto mine = openStore(registry, root(), sharedTelemetry());
  mine->prepare();
  buffer(*mine, "pq", kQueued, 1000);
  mine->flushBufferToQueue();
  buffer(*mine, "pb", kBuffered, 2000);

  SiblingProcess child("RecordStoreProcessChild.KeepsItsRecordsUntilKilled", root(), control(),
                       "c");
  ASSERT_TRUE(child.reached("ready")) << child.output();
  // The child's start took nothing of this process's, and it lists its own queue alone.
  EXPECT_EQ(tally(linesOf(child.text("ready"))), (Tally{{"cq", kQueued}}));
  EXPECT_EQ(names(mine->bufferURL()).size(), std::size_t{kBuffered});

  // A third process starting beside both takes nothing of either, and lists nothing of theirs.
  VernaloRecordStoreRegistry thirdProcess(ids);
  auto third = openStore(thirdProcess, root(), sharedTelemetry());
  third->prepare();
  settle(third);
  EXPECT_EQ(othersFiles({mine, third}), std::size_t{kBuffered + 1}) << "the child's, all kept";
  EXPECT_EQ(tally(list(third)), Tally{});
  EXPECT_EQ(tally(list(mine)), (Tally{{"pq", kQueued}}));

  child.tell("die");
  ASSERT_EQ(child.status(), -1) << child.output();
  EXPECT_EQ(child.sanitizerFindings(), std::vector<std::string>{}) << child.output();

  // The first listing after the child's end takes its queue and its buffer over, once.
  EXPECT_EQ(tally(list(mine)), (Tally{{"pq", kQueued}, {"cq", kQueued}, {"cb", kBuffered}}));
  EXPECT_EQ(tally(list(third)), Tally{});
  // The next start finds nothing more to take; the record the child had parked went with it.
  VernaloRecordStoreRegistry nextProcess(ids);
  auto next = openStore(nextProcess, root(), sharedTelemetry());
  next->prepare();
  settle(next);
  EXPECT_EQ(tally(list(next)), Tally{});
  EXPECT_EQ(othersFiles({mine, third, next}), 0u);
  // Of the child nothing is left, not even its lock files: a buffer and a queue tree, each with
  // its lock file, for each of the three live stores.
  EXPECT_EQ(names(base() / "buffers").size(), 6u);
  EXPECT_EQ(names(base() / "queues").size(), 6u);
  EXPECT_EQ(names(base() / "waiting"), std::vector<std::string>{});
  EXPECT_EQ(tally(list(mine)), (Tally{{"pq", kQueued}, {"cq", kQueued}, {"cb", kBuffered}}));
  EXPECT_EQ(dropped("write_failed"), 0);
}

TEST_F(RecordStoreProcesses, TwoStartsTogetherOverADeadBufferRecoverItOnce) {
  const auto dead = base() / "buffers" / (kLaneL.id() + "_" + kDeadGeneration);
  std::set<std::string> left;
  for (int i = 0; i < kDeadRecords; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "dead_0190a000-0000-7000-8000-%012d.json", i);
    writeFile(dead / name, recordText("dead", {{"sessionId", "s-dead"}}, false, 1000 + i));
    left.insert(name);
  }
  SiblingProcess first("RecordStoreProcessChild.StartsWhenTold", root(), control(), "a");
  SiblingProcess second("RecordStoreProcessChild.StartsWhenTold", root(), control(), "b");
  ASSERT_TRUE(first.reached("armed")) << first.output();
  ASSERT_TRUE(second.reached("armed")) << second.output();
  first.tell("start");
  second.tell("start");
  ASSERT_TRUE(first.reached("listed")) << first.output();
  ASSERT_TRUE(second.reached("listed")) << second.output();

  // Each record went to exactly one of them, which lists it as queued; the other never sees it.
  const auto byFirst = linesOf(first.text("listed"));
  const auto bySecond = linesOf(second.text("listed"));
  auto both = byFirst;
  both.insert(both.end(), bySecond.begin(), bySecond.end());
  EXPECT_EQ(tally(both), (Tally{{"dead", kDeadRecords}}))
      << byFirst.size() << " and " << bySecond.size() << " listed";
  first.tell("end");
  second.tell("end");
  EXPECT_EQ(first.status(), 0) << first.output();
  EXPECT_EQ(second.status(), 0) << second.output();

  // Both gone: this process takes over what they held, each record once.
  auto mine = openStore(registry, root(), sharedTelemetry());
  mine->prepare();
  settle(mine);
  const auto listing = list(mine);
  EXPECT_EQ(tally(listing), (Tally{{"dead", kDeadRecords}}));
  for (const auto& record : listing) left.erase(record.filename);
  EXPECT_EQ(left, std::set<std::string>{});
  EXPECT_FALSE(fs::exists(dead));
}

}  // namespace
}  // namespace vernalo::testing
