#include "pipeline/OfflineMode.hpp"

#include "core/log/SdkLogger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/dispatch/ManualClock.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo {
namespace {

using platform::DispatchQueue;
using platform::InterfaceType;
using platform::NetworkPath;
using platform::NetworkPathStatus;
using platform::PathMonitor;
using testing::eventually;

NetworkPath path(NetworkPathStatus status, bool expensive = false, bool constrained = false) {
  NetworkPath p;
  p.status = status;
  p.interfaceTypes = {InterfaceType::wifi};
  p.isExpensive = expensive;
  p.isConstrained = constrained;
  return p;
}

class OfflineModeTest : public ::testing::Test {
 protected:
  OfflineModeTest() {
    platform::MainLoop::startThread();
    platform::Clock::install(clock_);
    lost_ = center().addObserver(kNetworkLostNotification, [this](const auto&) { ++lostCount_; });
    recovered_ = center().addObserver(kNetworkRecoveredNotification,
                                      [this](const auto&) { ++recoveredCount_; });
    la.setLogLevel(LogLevel::verbose);
  }
  ~OfflineModeTest() override {
    // A change the actor made last may still be on its way to the main queue; let it be posted
    // here, not into the next test's observers.
    settleActor();
    settleMain();
    center().removeObserver(lost_);
    center().removeObserver(recovered_);
    platform::Clock::uninstall();
    la.setLogLevel(LogLevel::info);
  }
  static platform::NotificationCenter& center() {
    return platform::NotificationCenter::defaultCenter();
  }
  // Lets every post that an actor state change queued on the main queue run.
  void settleMain() {
    DispatchQueue::main().sync([] {});
  }
  NetworkState state() { return router_.actor()->state(); }
  // Lets every command queued on the actor so far run.
  void settleActor() {
    router_.actor()->executor().sync([] {});
  }
  void feed(const NetworkPath& p, NetworkState expected) {
    PathMonitor::setHostPath(p);
    ASSERT_TRUE(eventually([&] { return state() == expected; }))
        << text(expected) << " now " << text(state());
    // The state is published before the change's notification is queued: let the actor finish
    // the change, then the main queue post it.
    settleActor();
    settleMain();
  }

  // Destroyed last, after the router (and its actor's path monitor): only then is the host path
  // reset, and what that queued on the main queue is run, so nothing reaches the next test.
  struct HostPathReset {
    ~HostPathReset() {
      PathMonitor::setHostPath(std::nullopt);
      DispatchQueue::main().sync([] {});
    }
  } hostPathReset_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  testing::LogCapture log_;
  OfflineModeRouter router_;
  platform::ObserverToken lost_, recovered_;
  std::atomic<int> lostCount_{0}, recoveredCount_{0};
};

TEST_F(OfflineModeTest, BeforeAnyPathEverythingAnswersNo) {
  EXPECT_FALSE(router_.isOffline());
  EXPECT_FALSE(router_.isOnline());
  EXPECT_FALSE(router_.isMetered().has_value());
  EXPECT_FALSE(router_.isCaptivePortalSuspected());
}

TEST_F(OfflineModeTest, PostsOncePerChangeAndNothingOnFirstDetection) {
  // The fallback watches its own path monitor, whose readings may arrive late under load and turn
  // a later "unknown" into "online"; this test is about the actor's own path changes.
  platform::Reachability::failNextNotifierStarts(1, "not in this test");
  PathMonitor::setHostPath(path(NetworkPathStatus::satisfied));
  router_.startMonitoring();
  ASSERT_TRUE(eventually([&] { return router_.isOnline(); }));
  settleActor();
  settleMain();
  EXPECT_EQ(lostCount_ + recoveredCount_, 0);
  EXPECT_EQ(log_.count("[Actor] Starting offline mode network monitoring"), 1);
  EXPECT_EQ(log_.count("[Actor] Initial network state detected: online (no recovery actions "
                       "triggered)"),
            1);

  feed(path(NetworkPathStatus::unsatisfied), NetworkState::offline);
  EXPECT_TRUE(router_.isOffline());
  EXPECT_EQ(lostCount_, 1);
  // The same state again: nothing posted, nothing logged.
  const int changes = log_.count("[Actor] Network state changed from ");
  feed(path(NetworkPathStatus::requiresConnection), NetworkState::offline);
  EXPECT_EQ(log_.count("[Actor] Network state changed from "), changes);
  feed(path(NetworkPathStatus::satisfied), NetworkState::online);
  EXPECT_EQ(recoveredCount_, 1);
  EXPECT_EQ(lostCount_, 1);
  EXPECT_EQ(log_.count("[Actor] Network state changed from offline to online"), 1);

  // online -> unknown -> offline posts nothing.
  PathMonitor::setHostPath(path(NetworkPathStatus::other));
  ASSERT_TRUE(eventually(
      [&] { return log_.contains("[Actor] Network state changed from online to unknown"); }));
  feed(path(NetworkPathStatus::unsatisfied), NetworkState::offline);
  EXPECT_EQ(lostCount_, 1);
  EXPECT_EQ(recoveredCount_, 1);
}

TEST_F(OfflineModeTest, MeteredReadingFollowsThePath) {
  router_.startMonitoring();
  struct Case {
    NetworkPath path;
    NetworkState state;
    std::optional<bool> metered;
  };
  const Case cases[] = {
      {path(NetworkPathStatus::satisfied, true, false), NetworkState::online, true},
      {path(NetworkPathStatus::satisfied, false, true), NetworkState::online, true},
      {path(NetworkPathStatus::satisfied, false, false), NetworkState::online, false},
      {path(NetworkPathStatus::unsatisfied, true, true), NetworkState::offline, std::nullopt},
  };
  for (const Case& c : cases) {
    PathMonitor::setHostPath(c.path);
    ASSERT_TRUE(eventually([&] { return router_.isMetered() == c.metered; }));
    ASSERT_TRUE(eventually([&] { return state() == c.state; }));
  }
}

TEST_F(OfflineModeTest, CaptivePortalNeverChangesTheNetworkState) {
  // Without the fallback, whose late first reading could decide the state before the path does.
  platform::Reachability::failNextNotifierStarts(1, "not in this test");
  PathMonitor::setHostPath(path(NetworkPathStatus::satisfied));
  router_.startMonitoring();
  ASSERT_TRUE(eventually([&] { return router_.isOnline(); }));

  router_.clearCaptivePortalSuspicion();
  router_.markCaptivePortalSuspected();
  router_.markCaptivePortalSuspected();
  settleActor();
  EXPECT_TRUE(router_.isCaptivePortalSuspected());
  EXPECT_TRUE(router_.isOnline());
  EXPECT_FALSE(router_.isOffline());
  EXPECT_EQ(log_.count("[Actor] Captive portal suspected; treating network as unavailable for "
                       "queue/drain decisions"),
            2);
  EXPECT_EQ(log_.count("[Actor] Clearing captive portal suspicion"), 0);

  router_.clearCaptivePortalSuspicion();
  settleActor();
  EXPECT_FALSE(router_.isCaptivePortalSuspected());
  EXPECT_TRUE(router_.isOnline());
  EXPECT_EQ(log_.count("[Actor] Clearing captive portal suspicion after successful validation"), 1);
  settleMain();
  EXPECT_EQ(lostCount_ + recoveredCount_, 0);
}

TEST_F(OfflineModeTest, ReadersNeverWaitForABusyActor) {
  PathMonitor::setHostPath(path(NetworkPathStatus::satisfied));
  router_.startMonitoring();
  ASSERT_TRUE(eventually([&] { return router_.isOnline(); }));
  router_.markCaptivePortalSuspected();
  settleActor();

  // The actor is held busy; every reader still answers at once from what was published.
  std::promise<void> release;
  router_.actor()->executor().async([gate = release.get_future().share()] { gate.wait(); });
  router_.clearCaptivePortalSuspicion();  // queued behind the busy block
  EXPECT_TRUE(router_.isOnline());
  EXPECT_FALSE(router_.isOffline());
  EXPECT_TRUE(router_.isCaptivePortalSuspected());
  EXPECT_EQ(router_.isMetered(), false);
  release.set_value();
  settleActor();
  EXPECT_FALSE(router_.isCaptivePortalSuspected());
}

TEST_F(OfflineModeTest, InitialCheckAfterHalfASecondFallsBackOnReachability) {
  // A path that is neither satisfied nor unsatisfied leaves the state unknown.
  PathMonitor::setHostPath(path(NetworkPathStatus::other));
  router_.startMonitoring();
  settleActor();
  EXPECT_EQ(state(), NetworkState::unknown);

  clock_->advance(std::chrono::milliseconds(499));
  settleMain();
  settleActor();
  EXPECT_EQ(state(), NetworkState::unknown);

  // At 0.5 s the one-off reachability reading (no connection) decides: offline, first detection.
  clock_->advance(std::chrono::milliseconds(1));
  settleMain();
  ASSERT_TRUE(eventually([&] {
    return log_.contains(
        "[Actor] Initial network state detected: offline (no recovery actions triggered)");
  }));
  settleMain();
  EXPECT_EQ(lostCount_ + recoveredCount_, 0);
}

TEST_F(OfflineModeTest, ReachabilityFailuresAreLoggedAndCountAsOffline) {
  platform::Reachability::failNextCreations(2, "no route");
  PathMonitor::setHostPath(path(NetworkPathStatus::other));
  router_.startMonitoring();
  settleActor();
  EXPECT_EQ(log_.count("[Actor] Failed to setup fallback reachability monitoring: no route"), 1);
  clock_->advance(std::chrono::milliseconds(500));
  settleMain();
  // (The monitor's own first report of the unclear path may land after the check and move the
  // state back to unknown, so the check's verdict is read from the log.)
  ASSERT_TRUE(eventually(
      [&] { return log_.contains("[Actor] Network state changed from unknown to offline"); }));
  EXPECT_EQ(log_.count("[Actor] Network state check failed: no route"), 1);
}

TEST_F(OfflineModeTest, StreamsReceiveLaterChanges) {
  PathMonitor::setHostPath(path(NetworkPathStatus::satisfied));
  std::mutex mutex;
  std::vector<NetworkState> seen;
  const auto stream = router_.networkStateStream([&](NetworkState s) {
    std::lock_guard lock(mutex);
    seen.push_back(s);
  });
  router_.startMonitoring();
  ASSERT_TRUE(eventually([&] { return router_.isOnline(); }));
  feed(path(NetworkPathStatus::unsatisfied), NetworkState::offline);
  // The handler refers to this frame: end the stream before leaving it.
  router_.removeNetworkStateStream(stream);
  settleActor();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector{NetworkState::online, NetworkState::offline}));
}

}  // namespace
}  // namespace vernalo
