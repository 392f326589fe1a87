// The install factory: its fixed numbers, the throttle rule, the degraded count, the parts it
// leaves out (touches hidden), the old lanes it keeps and the link it sets last.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "IntegrationRig.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "recording/install/VernaloOldLaneDrains.hpp"
#include "recording/install/VernaloScreenRecordingInstallFactory.hpp"

namespace vernalo::testing {
namespace {

using Factory = VernaloScreenRecordingInstallFactory;
using Telemetry = VernaloScreenRecordingTelemetry;
using Mode = VernaloScreenRecordingMode;

TEST(InstallFactoryNumbers, EveryFixedNumberOfAnInstallIsChosenInOnePlace) {
  EXPECT_EQ(Factory::kQuietPeriodSeconds, 180);
  EXPECT_EQ(Factory::kTimeBankCapacityMs, 100);
  EXPECT_EQ(Factory::kTimeBankRefillMsPerSecond, 100);
  EXPECT_EQ(Factory::kWireframeThrottleMs, 250);
  EXPECT_EQ(Factory::kScreenshotThrottleMs, 1000);
  EXPECT_EQ(Factory::kDominanceThreshold, 0.6);
  EXPECT_EQ(Factory::kDominanceConsecutivePasses, 3);
  EXPECT_EQ(Factory::kKeyframeIntervalMs, 10'000);
}

TEST(InstallFactoryNumbers, TheModeChoosesTheThrottleOnlyWhenTheSettingsGiveNone) {
  struct Case {
    Mode mode;
    std::int64_t given;
    std::int64_t expected;
  };
  for (const auto& c : {Case{Mode::wireframe, 0, 250}, Case{Mode::screenshot, 0, 1000},
                        Case{Mode::wireframe, -5, 250}, Case{Mode::wireframe, 400, 400},
                        Case{Mode::screenshot, 400, 400}}) {
    VernaloScreenRecordingSettings settings;
    settings.mode = c.mode;
    settings.throttleMs = c.given;
    EXPECT_EQ(Factory::throttleMs(settings), c.expected) << c.given;
  }
}

class InstallFactoryTest : public IntegrationRig {
 public:
  std::shared_ptr<VernaloScreenRecordingInstall> build(const VernaloScreenRecordingSettings& s,
                                                       bool cacheUnreadable = false) {
    Factory::Inputs inputs;
    inputs.settings = s;
    inputs.cacheUnreadable = cacheUnreadable;
    inputs.lane = lane;
    inputs.oldLanes = oldLaneSource ? oldLaneSource : [records = oldLanes] { return records; };
    inputs.port = port();
    inputs.lock = std::make_shared<std::recursive_mutex>();
    return onMain([&] {
      auto u = utilities();
      return Factory::build(inputs, u);
    });
  }  // Asked for the old lanes instead of `oldLanes` when set.
  std::function<std::vector<VernaloLaneRecord>()> oldLaneSource;

  // Releases the install on the main thread, then lets the queues it posted to run.
  void release(std::shared_ptr<VernaloScreenRecordingInstall>& install) {
    onMain([&] { install.reset(); });
    processing.queue()->sync([] {});
  }
};

TEST_F(InstallFactoryTest, TheLinkReachesTheInstallOnceBuilt) {
  auto install = build({});
  ASSERT_TRUE(install);
  EXPECT_EQ(install->link()->install(), install);
  EXPECT_EQ(install->link()->live(), install);
  std::weak_ptr<VernaloScreenRecordingInstall> gone = install;
  auto link = install->link();
  release(install);
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(link->live(), nullptr);  // every callback made over it now does nothing
}

TEST_F(InstallFactoryTest, HiddenTouchesLeaveTheTouchStreamOut) {
  VernaloScreenRecordingSettings hidden;
  hidden.privacyTouch = VernaloScreenRecordingTouchPrivacy::hide;
  auto without = build(hidden);
  EXPECT_EQ(without->touchRecorder(), nullptr);
  release(without);

  auto with = build({});
  EXPECT_NE(with->touchRecorder(), nullptr);
  release(with);
}

TEST_F(InstallFactoryTest, TheSchedulerThrottlesByTheSettingsOrTheMode) {
  VernaloScreenRecordingSettings wireframe;
  wireframe.mode = Mode::wireframe;
  auto a = build(wireframe);
  EXPECT_DOUBLE_EQ(onMain([&] { return a->scheduler().throttleInterval(); }), 0.25);
  release(a);

  VernaloScreenRecordingSettings screenshot;
  screenshot.throttleMs = 400;
  auto b = build(screenshot);
  EXPECT_DOUBLE_EQ(onMain([&] { return b->scheduler().throttleInterval(); }), 0.4);
  release(b);
}

TEST_F(InstallFactoryTest, UnrecognisedKeysAndAnUnreadableCacheCountAsDegraded) {
  const Telemetry::Dimensions reason{{"reason", "carrier_unrecognized"}};
  VernaloScreenRecordingSettings settings;
  settings.unrecognizedCount = 2;
  auto degraded = build(settings, true);
  EXPECT_EQ(degraded->telemetry().counter(Telemetry::Metric::degraded, reason), 3);
  release(degraded);

  auto clean = build({});
  EXPECT_EQ(clean->telemetry().counter(Telemetry::Metric::degraded, reason), 0);
  release(clean);
}

TEST_F(InstallFactoryTest, EveryOldLaneIsKeptWithoutADrainUntilItsRecordsAreFound) {
  lane.reset();
  oldLanes = {VernaloLaneRecord{kOldLaneA, std::nullopt, std::nullopt, 1, std::nullopt},
              VernaloLaneRecord{kOldLaneB, std::nullopt, std::nullopt, 2, std::nullopt}};
  auto install = build({});
  EXPECT_EQ(install->oldLanes().laneCount(), 2u);
  EXPECT_TRUE(install->oldLaneDrains().empty());
  EXPECT_FALSE(install->drain().isTorn());
  release(install);
}

TEST_F(InstallFactoryTest, TheOldLanesAreAskedForOnceOnTheStoresQueueNotWhileBuilding) {
  // The install is built on the main thread; a long old-lane list is read at the first trigger,
  // on the store's queue, and only once.
  lane.reset();
  std::mutex mutex;
  std::vector<std::string> askedOn;
  oldLaneSource = [&] {
    std::lock_guard lock(mutex);
    askedOn.push_back(platform::DispatchQueue::currentLabel());
    return std::vector{VernaloLaneRecord{kOldLaneA, std::nullopt, std::nullopt, 1, std::nullopt}};
  };
  auto install = build({});
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(askedOn.empty());
  }
  for (int trigger = 0; trigger < 2; ++trigger) {
    install->oldLanes().request(VernaloOldLaneDrains::sendPass);
    install->store().io().sync([] {});
  }
  EXPECT_EQ(install->oldLanes().laneCount(), 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(askedOn, std::vector<std::string>{"screenRecording.io"});
  }
  release(install);
}

TEST_F(InstallFactoryTest, TheHostsFirstSessionWriteIsReleasedAheadOfStoreWorkHandedInAfterIt) {
  // A record an earlier process buffered for this lane before its session was known, and was
  // killed before it could fill one in: only a release with an observed session takes it.
  const auto dead = root() / "screenrecording" / "buffers" /
                    (kCurrentLane.id() + "_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
  fs::create_directories(dead);
  std::ofstream(dead / "rec_1.json") << R"({"sessionInherited":true,"state":{"sessionId":""}})";
  auto install = build({});
  auto& store = install->store();
  store.prepare();
  store.io().sync([] {});
  ASSERT_TRUE(fs::exists(dead / "rec_1.json")) << "start-up has no session to give it";

  // The store's queue is still busy with earlier work (as on a loaded machine) when the host
  // writes its session id and, right after, more work is handed in (as a stop's close would be):
  // that work finds the release done.
  std::promise<void> busy;
  store.io().async([done = busy.get_future().share()] { done.wait(); });
  install->sessionTracker().hostWroteSessionId("host-1");
  std::promise<bool> adopted;
  store.listQueueAfterPendingTasks([&](const std::vector<VernaloQueuedRecord>&) {
    adopted.set_value(!fs::exists(dead / "rec_1.json"));
  });
  busy.set_value();
  EXPECT_TRUE(adopted.get_future().get());
  EXPECT_TRUE(fs::exists(store.queueURL() / "rec_1.json"));
  release(install);
}

}  // namespace
}  // namespace vernalo::testing
