// Writes cut off by a kill: a record or marker being written leaves its whole new content under a
// hidden temporary name (FileSystem::temporaryPathFor()). A record's copy goes with the dead buffer
// that holds it, at the next store's start-up or a host data erasure. A marker's copy may be
// another live process's write under way (every process writes the markers): it goes once it is
// older than such a write may be. Nothing else is taken for one.
#include <csignal>
#include <cstdlib>
#include <future>
#include <memory>

#include "StoreFixture.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/KilledWriter.hpp"

namespace vernalo::testing {
namespace {

constexpr const char* kRootVariable = "VERNALO_RECORD_STORE_KILLED_ROOT";
constexpr const char* kWhereVariable = "VERNALO_RECORD_STORE_KILLED_AT";
constexpr const char* kDeadGeneration = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

// Sets a file's last change `ago` before now.
void age(const fs::path& file, std::chrono::minutes ago) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - ago);
}

// Every copy of an interrupted write in the tree, by its path below the base.
std::vector<std::string> copiesIn(const fs::path& base) {
  std::vector<std::string> copies;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(base, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    if (platform::FileSystem::isInterruptedWriteName(name)) {
      copies.push_back(it->path().lexically_relative(base).string());
    }
  }
  std::ranges::sort(copies);
  return copies;
}

// Run only as the child of the test below: a store killed by SIGKILL at the end of its first write
// under a temporary name, at its start-up (its markers) or at its first record.
TEST(RecordStoreInterruptedWriteChild, IsKilledInAWrite) {
  const char* root = std::getenv(kRootVariable);
  if (root == nullptr) GTEST_SKIP() << "runs as a child process only";
  const std::string where = std::getenv(kWhereVariable);
  VernaloUUIDv7 ids;
  VernaloRecordStoreRegistry registry(ids);
  auto telemetry = std::make_shared<VernaloScreenRecordingTelemetry>();
  auto store = Store::create(
      registry, telemetry, [] { return VernaloScreenRecordingMode::screenshot; },
      [] {
        return VernaloHostSessionStamp{"host-1", false};
      },
      [](Store::SampleCompletion completion) { completion(kFullState); },
      VernaloStateSampleClock::system(), [] { return std::optional<std::string>(); }, kLaneL,
      fs::path(root));
  if (where == "markers") dieAtTheNextTemporaryWrite();
  store->prepare();
  store->io().sync([] {});
  ASSERT_EQ(where, "record") << "the start-up ended without its kill";
  dieAtTheNextTemporaryWrite();
  store->bufferRecord(StoreTest::envelope(1000), StoreTest::stamp("killed"));
  store->io().sync([] {});
  ADD_FAILURE() << "the record's write ended without its kill";
}

class RecordStoreInterruptedWrites : public StoreTest {};

TEST_F(RecordStoreInterruptedWrites, NoCopyAKilledWriterLeftOutlivesTheNextStart) {
  struct Case {
    const char* where;
    const char* copyOf;  // the file whose write was cut off
  };
  for (const Case c : {Case{"markers", "lane"}, Case{"record", "killed_"}}) {
    SCOPED_TRACE(c.where);
    std::error_code ignored;
    fs::remove_all(base(), ignored);
    const auto log = sandbox.root() / (std::string(c.where) + ".log");
    const int status = runThisProgram("RecordStoreInterruptedWriteChild.*",
                                      {std::string(kRootVariable) + "=" + root().string(),
                                       std::string(kWhereVariable) + "=" + c.where},
                                      log, std::chrono::seconds(60));
    ASSERT_EQ(status, -1) << contentOf(log);
    const auto left = copiesIn(base());
    ASSERT_EQ(left.size(), 1u) << contentOf(log);
    EXPECT_TRUE(fs::path(left.front()).filename().string().starts_with(std::string(".") + c.copyOf))
        << left.front();
    // Beside it, what only looks like a copy stays.
    writeFile(base() / ".lane.tmp", "not ours");
    writeFile(base() / "lane.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp", "not ours");
    if (std::string_view(c.where) == "markers") {
      // Just written, the copy may be another process's write under way: a start keeps it.
      auto early = makeStore(kLaneL);
      early->prepare();
      settle(early);
      EXPECT_EQ(copiesIn(base()), left);
      early->close();
      settle(early);
      age(base() / left.front(), std::chrono::minutes(2));
    }

    // The next start.
    auto store = makeStore(kLaneL);
    store->prepare();
    settle(store);
    EXPECT_EQ(copiesIn(base()), std::vector<std::string>{});
    EXPECT_EQ(read(base() / ".lane.tmp"), "not ours");
    EXPECT_EQ(read(base() / "lane.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp"), "not ours");
    // Control: the start-up's own writes went through, and left no copy either.
    EXPECT_EQ(read(base() / "lane"), kLaneL.id());
    EXPECT_EQ(read(base() / "endpoint"), kLaneL.endpoint);
    store->close();
    settle(store);
  }
}

TEST_F(RecordStoreInterruptedWrites, AnErasureTakesEveryCopyButAMarkerWriteUnderWay) {
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  writeFile(base() / "lanes" / kLaneM.id() / "endpoint", kLaneM.endpoint);
  const auto deadBuffer = base() / "buffers" / (kLaneM.id() + "_" + kDeadGeneration);
  // Copies as their writers name them, where a kill in this process's run could have left them
  // (the markers' a while ago).
  for (const auto& file :
       {base() / "lane", base() / "endpoint", base() / "lanes" / kLaneM.id() / "endpoint"}) {
    const auto copy = platform::FileSystem::temporaryPathFor(file);
    writeFile(copy, "copy");
    age(copy, std::chrono::minutes(2));
  }
  for (const auto& file : {store->bufferURL() / "own_1.json", deadBuffer / "dead_2.json",
                           base() / "waiting" / store->bufferName() / "wait_3.json"}) {
    writeFile(platform::FileSystem::temporaryPathFor(file), "copy");
  }
  ASSERT_EQ(copiesIn(base()).size(), 6u);
  writeFile(base() / ".endpoint.tmp", "not ours");
  // A marker's write under way in another process.
  const auto underWay = platform::FileSystem::temporaryPathFor(base() / "endpoint");
  writeFile(underWay, "under way");

  std::promise<void> erased;
  store->purgeAllRecords([&] { erased.set_value(); });
  erased.get_future().wait();
  EXPECT_EQ(copiesIn(base()), std::vector<std::string>{underWay.filename().string()});
  EXPECT_EQ(read(base() / ".endpoint.tmp"), "not ours");
  EXPECT_EQ(read(base() / "lane"), kLaneL.id());
  EXPECT_EQ(read(base() / "endpoint"), kLaneL.endpoint);
  EXPECT_EQ(read(base() / "lanes" / kLaneM.id() / "endpoint"), kLaneM.endpoint);
}

}  // namespace
}  // namespace vernalo::testing
