// The integration: one install at a time, the settings it installs on and the answers it hands
// on, the host session events it forwards, the stop flush of the install closed last, the lane
// check and the host data erasure.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "IntegrationRig.hpp"
#include "json/Json.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "recording/store/VernaloRecordStoreNames.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::testing {
namespace {

using Integration = VernaloScreenRecordingIntegration;
using Telemetry = VernaloScreenRecordingTelemetry;

class IntegrationTest : public IntegrationRig {
 public:
  void install() {
    onMain([this] { integration->install(); });
  }
  void stop() { stopAndSettle(); }
  static VernaloScreenRecordingSettings throttled(std::int64_t throttleMs) {
    VernaloScreenRecordingSettings settings;
    settings.throttleMs = throttleMs;
    return settings;
  }
  // Writes one queued record file of the lane `laneId`; its path.
  fs::path plantRecord(const std::string& laneId) {
    const auto folder = root() / "screenrecording" / "lanes" / laneId / "records";
    fs::create_directories(folder);
    const auto name = recordstore::queueFileName("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
                                                 ids.generate(1'700'000'000'000));
    EXPECT_TRUE(name);
    std::ofstream(folder / name.value_or("x")) << "{}";
    return folder / name.value_or("x");
  }
  // Calls flushForStop and waits for its completion: how many times it ran, and whether on the
  // main thread every time.
  std::pair<int, bool> flushAndWait(std::uint64_t stop) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto onMainOnly = std::make_shared<std::atomic<bool>>(true);
    std::promise<void> done;
    auto finished = done.get_future();
    auto shared = std::make_shared<std::promise<void>>(std::move(done));
    integration->flushForStop(kCurrentLane, true, stop, [calls, onMainOnly, shared] {
      if (!platform::MainLoop::isMainThread()) onMainOnly->store(false);
      if (calls->fetch_add(1) == 0) shared->set_value();
    });
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    settleMain();
    settleMain();
    return {calls->load(), onMainOnly->load()};
  }
};

TEST_F(IntegrationTest, ASecondInstallWhileOneRunsDoesNothing) {
  makeIntegration();
  install();
  auto first = integration->live();
  ASSERT_TRUE(first);
  install();
  EXPECT_EQ(integration->live(), first);
  EXPECT_EQ(log.count("Screen recording installed (screenshot)"), 1);
}

TEST_F(IntegrationTest, AnUnreadableCacheInstallsOnTheDefaultsAndSaysWhy) {
  cacheFails = true;
  makeIntegration();
  install();
  ASSERT_TRUE(integration->live());
  EXPECT_EQ(log.count("Screen recording: the stored settings object could not be read, installing "
                      "on the defaults: settings: key missing"),
            1);
  EXPECT_EQ(integration->live()->telemetry().counter(Telemetry::Metric::degraded,
                                                     {{"reason", "carrier_unrecognized"}}),
            1);
}

TEST_F(IntegrationTest, SettingsAreClampedToAUsableFrameAndQuality) {
  struct Case {
    std::int64_t edge, quality, edgeOut, qualityOut;
  };
  for (const auto& c : {Case{0, 0, 1, 1}, Case{0, 250, 1, 100}, Case{1280, 30, 1280, 30}}) {
    VernaloScreenRecordingSettings settings;
    settings.maxFrameLongEdgePx = c.edge;
    settings.imageQualityPercent = c.quality;
    const auto out = Integration::clamped(settings);
    EXPECT_EQ(out.maxFrameLongEdgePx, c.edgeOut);
    EXPECT_EQ(out.imageQualityPercent, c.qualityOut);
  }
}

TEST_F(IntegrationTest, AnAnswersSettingsReachTheGateAndTheFirstOpensUpload) {
  makeIntegration();
  // Not installed: not seen, and the first answer of the process is still to come.
  integration->noteConfigResponseArrived(throttled(300), 5);
  install();
  auto live = integration->live();
  EXPECT_FALSE(live->gate().uploadAllowed());
  integration->noteConfigResponseArrived(throttled(400), 5);  // any epoch: first of the process
  ASSERT_TRUE(live->gate().knownConfig());
  EXPECT_EQ(live->gate().knownConfig()->throttleMs, 400);
  EXPECT_TRUE(live->gate().uploadAllowed());
}

TEST_F(IntegrationTest, AfterARestartOnlyAnAnswerSentInTheNewEpochOpensUpload) {
  makeIntegration();
  install();
  integration->noteConfigResponseArrived(std::nullopt, 0);  // the process's first answer
  stop();
  {
    std::lock_guard guard(mutex);
    epoch = 1;  // every stop advances it
  }
  install();
  auto live = integration->live();
  integration->noteConfigResponseArrived(std::nullopt, 0);  // sent before the stop
  EXPECT_FALSE(live->gate().uploadAllowed());
  integration->noteConfigResponseArrived(std::nullopt, std::nullopt);  // no epoch never counts
  EXPECT_FALSE(live->gate().uploadAllowed());
  integration->noteConfigResponseArrived(std::nullopt, 1);
  EXPECT_TRUE(live->gate().uploadAllowed());
}

TEST_F(IntegrationTest, AStoredSessionIdReachesTheLiveTracker) {
  makeIntegration();
  install();
  integration->noteHostSessionIdWrite(std::string("host-9"));
  EXPECT_EQ(integration->live()->sessionTracker().resolved(), "host-9");
}

TEST_F(IntegrationTest, ASessionIdStoredWhileNothingIsInstalledIsInheritedByTheNextInstall) {
  makeIntegration();
  integration->noteHostSessionIdWrite(std::string("host-1"));  // no tracker: dropped, noted
  {
    std::lock_guard guard(mutex);
    storedSessionId = "host-1";
  }
  install();
  const auto stamp = integration->live()->sessionTracker().hostSessionStamp();
  EXPECT_EQ(stamp.hostSessionId, "host-1");
  EXPECT_TRUE(stamp.inherited);  // inherited until this run's host confirms it
}

TEST_F(IntegrationTest, AForegroundWindowOpenedAndAnsweredReachesTheTracker) {
  makeIntegration();
  integration->noteForegroundWindowOpened();  // nothing installed: dropped
  install();
  auto& tracker = integration->live()->sessionTracker();
  EXPECT_FALSE(tracker.windowOpen());
  integration->noteForegroundWindowOpened();
  EXPECT_TRUE(tracker.windowOpen());
  integration->noteForegroundWindowAnswered("answered-1");
  EXPECT_FALSE(tracker.windowOpen());
  EXPECT_EQ(tracker.resolved(), "answered-1");
}

TEST_F(IntegrationTest, AStopFlushAfterItsReportBuildsNothingAndCompletesOnceOnMain) {
  makeIntegration();
  install();
  stop();
  ASSERT_TRUE(integration->hasRetired());
  // The stop's window already closed (its flush reported): nothing is built.
  EXPECT_EQ(flushAndWait(7), std::make_pair(1, true));
  EXPECT_EQ(onMain([this] { return integration->stopFlushDrainCount(); }), 0u);
}

TEST_F(IntegrationTest, AStopFlushInItsWindowDrainsTheClosedInstallAndCompletesOnce) {
  makeIntegration();
  install();
  stop();
  {
    std::lock_guard guard(mutex);
    stopWindow = 7;
  }
  // Upload never opened: the drain cannot send and ends its stop flush at once; it is then
  // forgotten.
  EXPECT_EQ(flushAndWait(7), std::make_pair(1, true));
  EXPECT_EQ(onMain([this] { return integration->stopFlushDrainCount(); }), 0u);
}

TEST_F(IntegrationTest, AStopFlushWhileAnInstallIsLiveBuildsNothing) {
  makeIntegration();
  install();
  stop();
  install();
  {
    std::lock_guard guard(mutex);
    stopWindow = 7;
  }
  EXPECT_EQ(flushAndWait(7), std::make_pair(1, true));
}

TEST_F(IntegrationTest, TheClosedInstallsStoreSettlesItsRecordsWithTheSessionItsRunObserved) {
  makeIntegration();
  install();
  integration->noteHostSessionIdWrite(std::string("host-9"));
  auto closing = integration->live();
  ASSERT_TRUE(closing);
  auto store = closing->store().shared_from_this();
  store->io().sync([] {});  // prepared: its buffer folder is made
  // A record buffered after the session's release, stamped before the session was known: the
  // stop's flush and the store's close are what move it.
  const std::string recording = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const auto name = recordstore::queueFileName(recording, ids.generate(1'700'000'000'000));
  ASSERT_TRUE(name);
  VernaloScreenRecordingEnvelope frame;
  frame.windowId = "0190a000-0000-7000-8000-000000000001";
  frame.mode = "screenshot";
  frame.events.push_back({4, json::Json{{"width", 10}, {"height", 20}, {"href", "frame"}}, 1000});
  std::ofstream(store->bufferURL() / *name)
      << *json::encode(frame.recordJSON({recording}, json::Json{{"sessionId", "x"}}, true));
  // The store's queue is busy while the app stops: its last work runs once the install, and with
  // it every other owner of the session tracker, is gone.
  std::promise<void> busy;
  store->io().async([done = busy.get_future().share()] { done.wait(); });
  closing.reset();
  onMain([this] { integration->stopAndUninstall(); });
  busy.set_value();
  settle();
  store->io().sync([] {});

  EXPECT_FALSE(fs::exists(store->bufferURL() / *name)) << "left in the buffer";
  // The current lane's queue (in this process's queue tree).
  const auto queued = store->queueURL() / *name;
  ASSERT_TRUE(fs::exists(queued));
  std::ifstream in(queued);
  const auto record = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["state"]["sessionId"], "host-9");
  EXPECT_EQ(log.count("Screen recording flush held: no host session write observed yet "
                      "(REQ-SHR-SES-001e)"),
            0);
}

TEST_F(IntegrationTest, AnOldLaneHoldsRecordsUntilTheyAreGone) {
  makeIntegration();
  const auto laneId = kOldLaneA.id();
  EXPECT_FALSE(integration->holdsRecords(laneId));
  const auto record = plantRecord(laneId);
  EXPECT_TRUE(integration->holdsRecords(laneId));  // an old-lane pass does not retire it
  fs::remove(record);
  EXPECT_FALSE(integration->holdsRecords(laneId));
}

TEST_F(IntegrationTest, AnErasureFromAWorkerThreadReturnsOnceEveryRecordFileIsGone) {
  makeIntegration();
  const auto record = plantRecord(kOldLaneA.id());
  std::thread worker([this] { integration->purgeStoredData(); });
  worker.join();
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(integration->holdsRecords(kOldLaneA.id()));
  EXPECT_EQ(log.count("Screen recording purged stored data (host data erasure, REQ-SHR-TRN-001b)"),
            1);
}

// Off the main thread the erasure returns once the files are gone, also from a dispatch queue's
// block, and also while the live store's queue is busy when it is asked: the caller waits for the
// store's deletion behind that work.
TEST_F(IntegrationTest, AnErasureOffTheMainThreadReturnsAfterTheLiveStoreDeletedTheFiles) {
  using Caller = std::function<void(std::function<void()>)>;
  const auto queue = platform::DispatchQueue::create("test.erasing");
  const std::pair<const char*, Caller> callers[]{
      {"a dispatch queue's block", [&queue](std::function<void()> call) { queue->async(call); }},
      {"a plain thread", [](std::function<void()> call) { std::thread(call).detach(); }},
  };
  makeIntegration();
  install();
  auto live = integration->live();
  ASSERT_TRUE(live);
  auto& store = live->store();
  store.io().sync([] {});  // prepared
  int erasures = 0;
  for (const auto& [name, call] : callers) {
    SCOPED_TRACE(name);
    const auto record = plantRecord(kOldLaneA.id());
    std::promise<void> busy;
    store.io().async([held = busy.get_future().share()] { held.wait(); });
    auto goneAtReturn = std::make_shared<std::promise<bool>>();
    call([this, record, goneAtReturn] {
      integration->purgeStoredData();
      goneAtReturn->set_value(!fs::exists(record));
    });
    // The erasure ran on the main thread; the store's deletion waits behind the busy work.
    ++erasures;
    ASSERT_TRUE(eventually([&] {
      return log.count(
                 "Screen recording purged stored data (host data erasure, "
                 "REQ-SHR-TRN-001b)") == erasures;
    }));
    busy.set_value();
    auto returned = goneAtReturn->get_future();
    ASSERT_EQ(returned.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(returned.get()) << "the call returned before the files were gone";
  }
  queue->sync([] {});
}

TEST_F(IntegrationTest, ARestartWhileTheClosedStoresQueueIsBusyLeavesItsLastWorkWhatItUses) {
  makeIntegration();
  install();
  auto closing = integration->live();
  ASSERT_TRUE(closing);
  auto& store = closing->store();
  store.io().sync([] {});  // prepared: its buffer folder is made
  // A buffered record that cannot be read: the closed store's last work drops and counts it.
  const auto name = recordstore::queueFileName("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
                                               ids.generate(1'700'000'000'000));
  ASSERT_TRUE(name);
  const auto unreadable = store.bufferURL() / *name;
  std::ofstream(unreadable) << "not a record";
  // The store's queue is busy while the app stops and starts again; a send pass is on its way.
  std::promise<void> busy;
  store.io().async([done = busy.get_future().share()] { done.wait(); });
  closing->drain().startPass(true, false, true);
  closing.reset();
  onMain([this] { integration->stopAndUninstall(); });
  onMain([this] { integration->install(); });
  busy.set_value();
  settle();
  EXPECT_FALSE(fs::exists(unreadable));
}

}  // namespace
}  // namespace vernalo::testing
