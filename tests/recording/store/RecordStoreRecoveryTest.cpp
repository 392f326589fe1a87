// Recovery after a kill: a process killed while its buffer holds records leaves a dead buffer,
// which the next store's start-up moves into its lane's queue.
#include <csignal>
#include <cstdlib>
#include <memory>

#include "StoreFixture.hpp"
#include "support/common/ChildProcess.hpp"

namespace vernalo::testing {
namespace {

constexpr const char* kRootVariable = "VERNALO_RECORD_STORE_CHILD_ROOT";
constexpr const char* kForeignGeneration = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";

// Run only as the child of the test below: buffers three resolved records and one unresolved record
// without a session id of its own, then dies by SIGKILL.
TEST(RecordStoreRecoveryChild, BuffersFourRecordsAndIsKilled) {
  const char* root = std::getenv(kRootVariable);
  if (root == nullptr) GTEST_SKIP() << "runs as a child process only";
  VernaloUUIDv7 ids;
  VernaloRecordStoreRegistry registry(ids);
  auto telemetry = std::make_shared<VernaloScreenRecordingTelemetry>();
  std::mutex mutex;
  VernaloHostSessionStamp session{"host-1", false};
  auto store = Store::create(
      registry, telemetry, [] { return VernaloScreenRecordingMode::screenshot; },
      [&] {
        std::lock_guard lock(mutex);
        return session;
      },
      [](Store::SampleCompletion completion) { completion(kFullState); },
      VernaloStateSampleClock::system(), [] { return std::optional<std::string>(); }, kLaneL,
      fs::path(root));
  store->prepare();
  for (int i = 0; i < 3; ++i) {
    store->bufferRecord(StoreTest::envelope(1000 + i), StoreTest::stamp("resolved"));
  }
  store->io().sync([] {});
  {
    std::lock_guard lock(mutex);
    session = {"", true};
  }
  store->bufferRecord(StoreTest::envelope(2000), StoreTest::stamp("unresolved"));
  store->io().sync([] {});
  ASSERT_EQ(names(store->bufferURL()).size(), 4u);
  std::raise(SIGKILL);
}

class RecordStoreRecovery : public StoreTest {};

TEST_F(RecordStoreRecovery, TheNextStartMovesAKilledProcesssResolvedRecordsIntoTheirQueue) {
  const int status = runThisProgram("RecordStoreRecoveryChild.*",
                                    {std::string(kRootVariable) + "=" + root().string()},
                                    sandbox.root() / "child.log", std::chrono::seconds(60));
  ASSERT_EQ(status, -1) << contentOf(sandbox.root() / "child.log");
  // Killed, the child ends without the exit status its sanitizer would report through.
  EXPECT_EQ(sanitizerReports(contentOf(sandbox.root() / "child.log")), std::vector<std::string>{})
      << contentOf(sandbox.root() / "child.log");
  // Its buffer, and beside it the lock file its process held until the kill.
  const auto buffers = names(base() / "buffers");
  ASSERT_EQ(buffers.size(), 2u);
  const auto killed = base() / "buffers" / buffers[0];
  EXPECT_EQ(recordstore::lockFileOf(killed), base() / "buffers" / buffers[1]);

  // A dead buffer of another lane, left by another earlier process.
  const auto foreign = base() / "buffers" / (kLaneM.id() + "_" + kForeignGeneration);
  writeFile(foreign / "mres_1.json", recordText("mres", {{"sessionId", "m-host"}}, false));
  writeFile(foreign / "munres_2.json", recordText("munres", {{"sessionId", ""}}, true));

  setSession("", true);
  auto store = makeStore(kLaneL);
  store->prepare();
  settle(store);
  const auto queuedNow = names(store->queueURL());
  ASSERT_EQ(queuedNow.size(), 3u);
  for (const auto& name : queuedNow) EXPECT_TRUE(name.starts_with("resolved_")) << name;
  EXPECT_EQ(log.count("Screen recording recovered 3 buffered records of earlier installs"), 1);
  EXPECT_EQ(queuedCounts(), std::vector<int>{3});
  EXPECT_EQ(names(killed).size(), 1u) << "the unresolved record waits for a host session";
  EXPECT_EQ(names(store->ownQueuesURL() / "lanes" / kLaneM.id() / "records"),
            std::vector<std::string>{"mres_1.json"});

  // A second start recovers nothing more.
  auto again = makeStore(kLaneL);
  again->prepare();
  settle(again);
  EXPECT_EQ(names(store->queueURL()).size(), 3u);
  EXPECT_EQ(queuedCounts(), std::vector<int>{3});

  setSession("observed", false);
  store->flushBufferToQueue();
  settle(store);
  const auto all = names(store->queueURL());
  ASSERT_EQ(all.size(), 4u);
  for (const auto& name : all) {
    if (!name.starts_with("unresolved_")) continue;
    const auto record = object(store->queueURL() / name);
    EXPECT_EQ(record["state"]["sessionId"], "observed");
    EXPECT_EQ(record["sessionInherited"], false);
  }
  EXPECT_FALSE(fs::exists(killed)) << "emptied, then removed";
  // Lane M's unresolved record never reaches lane L's queue, and keeps lane M held.
  EXPECT_EQ(names(foreign), std::vector<std::string>{"munres_2.json"});
  EXPECT_TRUE(Store::holdsRecords(registry, kLaneM.id(), root()));
}

}  // namespace
}  // namespace vernalo::testing
