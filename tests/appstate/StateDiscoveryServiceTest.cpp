/*
 * Checks the state snapshots, connection readings and notification answers that a
 * StateDiscoveryService gathers from its sources. The fixture owns those sources and makeService
 * hands them over, several as plain pointers, so they must outlive any use of the service. A test
 * typically changes a source, calls snapshot(), which blocks until the callback has delivered, and
 * compares the result. The network path, proxy settings and low-power mode are set through static
 * calls and outlive a fixture, so its destructor puts them back.
 */
#include "appstate/StateDiscoveryService.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "appstate/PermissionCheckService.hpp"
#include "appstate/VernaloForegroundWindow.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "core/network/HostFacts.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/net/PathMonitor.hpp"
#include "platform/net/SystemProxy.hpp"
#include "platform/ui/Device.hpp"
#include "platform/ui/UserNotificationCenter.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using AppState = platform::Application::State;

platform::NetworkPath wifiPath() {
  return {platform::NetworkPathStatus::satisfied, {platform::InterfaceType::wifi}};
}

class StateDiscoveryServiceTest : public ManualClockTest {
 protected:
  StateDiscoveryServiceTest() {
    // Set before any service exists, so a monitor started by makeService begins from a connected
    // Wi-Fi path and not from the real network of the machine.
    platform::PathMonitor::setHostPath(wifiPath());
    platform::SystemProxy::setHostSettings(platform::SystemProxySettings{});
    device.setBatteryMonitoringEnabled(true);
    VernaloForegroundWindow::Callbacks callbacks;
    // Reads the flag at the time of the call, so a test can change started after the window was
    // made.
    callbacks.sdkIsStarted = [this] { return started.load(); };
    window = VernaloForegroundWindow::create(std::move(callbacks));
  }
  ~StateDiscoveryServiceTest() override {
    // These settings belong to the process and not to the fixture. Left in place, a VPN interface
    // or low-power mode from one test would change the results of the next.
    platform::PathMonitor::setHostPath(std::nullopt);
    platform::SystemProxy::resetToSystem();
    platform::ProcessInfo::setLowPowerModeEnabled(false);
  }

  std::shared_ptr<StateDiscoveryService> makeService(
      StateDiscoveryService::ReachabilityFactory factory = {},
      std::function<void()> checkLocationFreshness = {}) {
    // The application, device, notifications, permissions and window go in as raw pointers. A test
    // that replaces one of those members has to build a new service, as the old one was given the
    // old address.
    StateDiscoveryService::Sources sources;
    sources.makeReachability = std::move(factory);
    sources.checkLocationFreshness = std::move(checkLocationFreshness);
    sources.application = &application;
    sources.device = &device;
    sources.notifications = &notifications;
    sources.permissions = permissions.get();
    sources.window = window.get();
    sources.tracking = tracking;
    return StateDiscoveryService::create(std::move(sources));
  }

  // Carries the thread the callback ran on along with the state, so that a test can compare it
  // with its own.
  struct Delivered {
    CurrentState state;
    std::thread::id thread;
  };

  // One snapshot asked from the test's thread, waited for.
  Delivered snapshot(StateDiscoveryService& service, bool joinsForegroundWindow = false,
                     bool skipLocationRefresh = true) {
    std::promise<Delivered> delivered;
    // Both flags are plain bools, and their order here is the reverse of snapshot()'s own
    // parameters: skipLocationRefresh comes first in this call, joinsForegroundWindow first in the
    // helper. A swap would compile unnoticed.
    service.generateStateForAPI(
        skipLocationRefresh, std::nullopt, joinsForegroundWindow, [&](CurrentState state) {
          delivered.set_value({std::move(state), std::this_thread::get_id()});
        });
    // Waits with no time limit, which keeps the promise on this stack frame alive until the
    // callback has set it. A callback that never comes would stall the test.
    return delivered.get_future().get();
  }

  TestSandbox sandbox;
  platform::NotificationCenter center;
  // Built on the fixture's own notification centre, which therefore has to be declared before it.
  platform::Application application{center};
  platform::Device device;
  platform::UserNotificationCenter notifications;
  // Declared before permissions, because the lambda given to that service reads it. It is atomic
  // so that the read may come from another thread than the test's.
  std::atomic<platform::LocationAuthorizationStatus> location{
      platform::LocationAuthorizationStatus::denied};
  std::shared_ptr<PermissionCheckService> permissions =
      PermissionCheckService::create([this] { return location.load(); }, false);
  // Starts out false, so a joining snapshot reopens no window unless the test sets it.
  std::atomic<bool> started{false};
  std::shared_ptr<VernaloForegroundWindow> window;
  std::shared_ptr<TrackingFacts> tracking = std::make_shared<TrackingFacts>();
};

TEST_F(StateDiscoveryServiceTest, SnapshotsArriveOffTheCallersThreadWithTheMappedAppState) {
  auto service = makeService();
  struct Row {
    AppState app;
    ApplicationState wire;
  };
  // Only active counts as foreground; inactive is reported as background, although the app has not
  // entered the background state.
  const Row table[] = {{AppState::active, ApplicationState::Foreground},
                       {AppState::inactive, ApplicationState::Background},
                       {AppState::background, ApplicationState::Background}};
  for (const Row& row : table) {
    application.setApplicationState(row.app);
    const Delivered delivered = snapshot(*service);
    EXPECT_EQ(delivered.state.state, row.wire) << rawValue(row.wire);
    // The callback must not run on the thread that asked, even when the state could be read there
    // at once.
    EXPECT_NE(delivered.thread, std::this_thread::get_id());
    EXPECT_EQ(delivered.state.toJson()["state"], rawValue(row.wire));
  }
}

TEST_F(StateDiscoveryServiceTest, BatteryLevelIsRoundedToTwoDecimalsAndStateMapped) {
  auto service = makeService();
  using Battery = platform::Device::BatteryState;
  struct Row {
    float level;
    Battery state;
    double wireLevel;
    BatteryStateEnum wireState;
  };
  // The expected levels are compared exactly, as doubles. 0.125 has an exact binary form, so the
  // second row is a true tie: times 100 it is 12.5, which rounds away from zero to 13 and gives
  // 0.13. The last row shows that -1.0 passes through as it is and is not clamped to 0.
  const Row table[] = {{0.4567F, Battery::unplugged, 0.46, BatteryStateEnum::Unplugged},
                       {0.125F, Battery::charging, 0.13, BatteryStateEnum::Charging},
                       {1.0F, Battery::full, 1.0, BatteryStateEnum::Full},
                       {0.0F, Battery::unknown, 0.0, BatteryStateEnum::Unknown},
                       {-1.0F, Battery::unknown, -1.0, BatteryStateEnum::Unknown}};
  for (const Row& row : table) {
    device.setBatteryLevel(row.level);
    device.setBatteryState(row.state);
    const CurrentState state = snapshot(*service).state;
    EXPECT_EQ(state.battery.level, row.wireLevel) << row.level;
    EXPECT_EQ(state.battery.state, row.wireState) << row.level;
  }
  device.setBatteryMonitoringEnabled(false);
  EXPECT_EQ(snapshot(*service).state.battery.level, -1.0);
}

TEST_F(StateDiscoveryServiceTest, TimestampAndDateTimeShareOneInstant) {
  auto service = makeService();
  // The instant is 2024-06-01 12:00:00.987 UTC. The odd 987 milliseconds matter: a date text cut
  // to whole seconds would parse to an earlier instant and fail the last comparison.
  const platform::Date instant{std::chrono::milliseconds(1'717'243'200'987)};
  clock->setNow(instant);
  const CurrentState state = snapshot(*service).state;
  EXPECT_EQ(state.timestamp, 1'717'243'200'987u);
  const auto parsed = DateFormatterEx::iso8601Date(state.dateTime);
  // Asserted because the next check dereferences the parsed date.
  ASSERT_TRUE(parsed) << state.dateTime;
  EXPECT_EQ(*parsed, instant);
}

TEST_F(StateDiscoveryServiceTest, StoredFactsAndTheirSubstitutes) {
  auto service = makeService();
  CurrentState bare = snapshot(*service).state;
  // With nothing stored, the three ids become empty strings, while the location stays absent. A
  // consumer can't tell a missing id from an empty one, but it can tell a missing location.
  EXPECT_EQ(bare.sessionId, "");
  EXPECT_EQ(bare.pushNotificationToken, "");
  EXPECT_EQ(bare.advertisingId, "");
  EXPECT_FALSE(bare.location);
  EXPECT_EQ(bare.powerMode, PowerMode::Normal);
  EXPECT_FALSE(bare.permissions.location);
  // The two defaults point in opposite directions: preferences count as given and permissions as
  // refused until something says otherwise.
  EXPECT_EQ(bare.preferences, (UserPreferences{true, true, true}));
  EXPECT_EQ(bare.permissions, (UserPermissions{false, false, false, false}));
  // 36 is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(bare.id.size(), 36u);
  // Pins the number of top-level keys for a state without a location, so a key added or lost in
  // the JSON shows up here.
  EXPECT_EQ(bare.toJson().size(), 12u);

  SessionIdWrites::storeOnly().write("session-7");
  ASSERT_TRUE(Storage::set(StorageKey::pushToken, std::string("ab12")));
  Location fix{.latitude = 52.5, .longitude = 13.4, .acquiredAt = "2024-06-01T12:00:00.000Z"};
  ASSERT_TRUE(Storage::set(StorageKey::lastKnownLocation, fix));
  platform::ProcessInfo::setLowPowerModeEnabled(true);
  // The identifier goes in as lower case and is expected back in upper case below.
  tracking->set(TrackingAuthorizationStatus::authorized, "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  location = platform::LocationAuthorizationStatus::authorizedWhenInUse;
  auto fresh = PermissionCheckService::create([this] { return location.load(); }, false);
  // The existing service was given a raw pointer to the object replaced here, so no snapshot may
  // be asked of it before the next line builds a new service on the new one.
  permissions = fresh;
  service = makeService();

  CurrentState full = snapshot(*service).state;
  EXPECT_EQ(full.sessionId, "session-7");
  EXPECT_EQ(full.pushNotificationToken, "ab12");
  EXPECT_EQ(full.advertisingId, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(full.location, fix);
  EXPECT_EQ(full.powerMode, PowerMode::LowPower);
  EXPECT_TRUE(full.permissions.location);
  // The id belongs to the snapshot and not to the service or the session, so two snapshots never
  // share it here.
  EXPECT_NE(full.id, bare.id);

  // A stored location that does not read counts as none.
  ASSERT_TRUE(Storage::store(StorageKey::lastKnownLocation, json::Json::object()));
  EXPECT_FALSE(snapshot(*service).state.location);
}

TEST_F(StateDiscoveryServiceTest, TheFreshnessCheckRunsOnTheCallersThreadUnlessSkipped) {
  std::atomic<int> checks{0};
  // Needs no atomic: the check runs on this same thread, inside the call that asks for the
  // snapshot, which the last expectation confirms.
  std::thread::id checkedOn;
  auto service = makeService({}, [&] {
    ++checks;
    checkedOn = std::this_thread::get_id();
  });
  snapshot(*service, false, true);
  EXPECT_EQ(checks.load(), 0);
  // The third argument is skipLocationRefresh, so false is what makes the check run.
  snapshot(*service, false, false);
  EXPECT_EQ(checks.load(), 1);
  EXPECT_EQ(checkedOn, std::this_thread::get_id());
}

TEST_F(StateDiscoveryServiceTest, JoiningStampsIntoTheOpenWindowAndNotJoiningLeavesItAlone) {
  auto service = makeService();
  SessionIdWrites::storeOnly().write("stored");
  window->open();
  const CurrentState joined = snapshot(*service, true).state;
  EXPECT_EQ(joined.sessionId, "stored");
  // The snapshot's own id is what gets stamped, so the window knows it as a member while it is
  // open. The snapshot that does not join still carries the stored session id, but its id stays
  // unknown to the window.
  EXPECT_TRUE(
      std::holds_alternative<ForegroundWindowMembership::Open>(window->membership(joined.id)));
  const CurrentState apart = snapshot(*service, false).state;
  EXPECT_EQ(apart.sessionId, "stored");
  EXPECT_TRUE(
      std::holds_alternative<ForegroundWindowMembership::None>(window->membership(apart.id)));
}

TEST_F(StateDiscoveryServiceTest, AForegroundRequestAfterABackgroundReopensTheWindowWhenStarted) {
  auto service = makeService();
  started = true;
  // Opened and sent to the background first, because a window reopens only after it has been
  // through a background.
  window->open();
  window->appDidEnterBackground();
  ASSERT_EQ(window->openWindow(), std::nullopt);

  // Still in the background: nothing reopens.
  application.setApplicationState(AppState::background);
  snapshot(*service, true);
  EXPECT_EQ(window->openWindow(), std::nullopt);

  // Back in front before the foreground notification reached the window: the request opens
  // window 2.
  application.setApplicationState(AppState::active);
  const CurrentState state = snapshot(*service, true).state;
  EXPECT_EQ(window->openWindow(), std::optional<std::uint64_t>(2));
  // The id belongs to the window this very request opened, so the reopening comes before the
  // stamping. In the other order the snapshot would belong to no window.
  EXPECT_TRUE(
      std::holds_alternative<ForegroundWindowMembership::Open>(window->membership(state.id)));

  // Without an app start the window stays closed.
  window->appDidEnterBackground();
  started = false;
  snapshot(*service, true);
  EXPECT_EQ(window->openWindow(), std::nullopt);
}

TEST_F(StateDiscoveryServiceTest, TheConnectionFollowsTheMonitorsReadingAndTheVpnTest) {
  auto service = makeService();
  Connection connection = service->getConnection();
  EXPECT_EQ(connection, (Connection{true, ConnectionType::WiFi, false, false}));

  platform::PathMonitor::setHostPath(platform::NetworkPath{platform::NetworkPathStatus::satisfied,
                                                           {platform::InterfaceType::cellular}});
  // A new path reaches the monitor asynchronously, so the reading is polled until it changes
  // instead of being checked at once.
  ASSERT_TRUE(
      eventually([&] { return service->getConnection().type == ConnectionType::Cellular; }));
  platform::PathMonitor::setHostPath(platform::NetworkPath{});
  ASSERT_TRUE(eventually([&] { return !service->getConnection().isConnected; }));
  EXPECT_EQ(service->getConnection().type, ConnectionType::Unknown);

  // Adds a tunnel interface, utun3, beside the ordinary en0. No polling is needed here: the proxy
  // settings are expected to show in the very next reading, unlike the path above.
  platform::SystemProxy::setHostSettings(
      platform::SystemProxySettings{std::vector<std::string>{"en0", "utun3"}});
  EXPECT_TRUE(service->getConnection().isVPNActive);
  EXPECT_EQ(snapshot(*service).state.connection.isVPNActive, true);
}

TEST_F(StateDiscoveryServiceTest, AMonitorThatCannotStartGivesOneOffReadings) {
  std::atomic<int> made{0};
  // Counts each attempt, failed ones included, as the counter goes up before the creation is
  // tried.
  auto counting = [&]() -> std::expected<std::shared_ptr<platform::Reachability>, std::string> {
    ++made;
    return platform::Reachability::forZeroAddress();
  };
  {
    platform::Reachability::failNextCreations(1, "no monitor");
    auto service = makeService(counting);
    EXPECT_TRUE(service->getConnection().isConnected);  // made for this call only
    EXPECT_TRUE(service->getConnection().isConnected);
    EXPECT_EQ(made.load(), 3);  // the failed start, then one per call; never started again
  }
  made = 0;
  {
    // Here the creation succeeds and only the notifier fails to start. The count of 2 below is
    // that first object plus one made for the single getConnection() call, so an object without a
    // running notifier is not used for readings.
    platform::Reachability::failNextNotifierStarts(1, "no notifier");
    auto service = makeService(counting);
    EXPECT_EQ(service->getConnection().type, ConnectionType::WiFi);
    EXPECT_EQ(made.load(), 2);
  }
  made = 0;
  {
    // Three failures cover the start and both readings, 1 + 2, so none is left over for a later
    // creation. With no object to ask, the reading is "not connected, unknown type" and not an
    // error.
    platform::Reachability::failNextCreations(3, "no monitor");
    auto service = makeService(counting);
    EXPECT_EQ(service->getConnection(), (Connection{false, ConnectionType::Unknown, false, false}));
    EXPECT_EQ(service->getConnection(), (Connection{false, ConnectionType::Unknown, false, false}));
  }
}

TEST_F(StateDiscoveryServiceTest, NotificationAuthorisationIsTrueOnlyWhenAuthorised) {
  auto service = makeService();
  using Status = platform::UserNotificationCenter::AuthorizationStatus;
  // Provisional and ephemeral must also answer false, although they are not refusals.
  for (Status status : {Status::notDetermined, Status::denied, Status::authorized,
                        Status::provisional, Status::ephemeral}) {
    notifications.setAuthorizationStatus(status);
    // A promise can be set only once, so each status needs its own.
    std::promise<bool> answer;
    service->checkNotificationAuthorization([&](bool given) { answer.set_value(given); });
    EXPECT_EQ(answer.get_future().get(), status == Status::authorized);
  }
}

}  // namespace
}  // namespace vernalo::testing
