/*
 * Gathers battery, network, permission, location, token and session facts into one CurrentState
 * and passes it to a completion. generateStateForAPI() puts a question to the notification centre,
 * the reply moves to the main queue for buildState(), and that carries the mapped application
 * state to fillState() on a global queue. The lambdas of these hops hold a shared_ptr to the
 * service, which keeps it alive until the completion has run. ConnectionWatch starts its network
 * monitor on first use and keeps the latest reading for getConnection().
 */
#include "appstate/StateDiscoveryService.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include "appstate/PermissionCheckService.hpp"
#include "appstate/VernaloForegroundWindow.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "core/network/HostFacts.hpp"
#include "core/network/NetworkMonitor.hpp"
#include "core/storage/Storage.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/ui/Device.hpp"
#include "platform/ui/UserNotificationCenter.hpp"

namespace vernalo {

namespace {

BatteryStateEnum batteryState(platform::Device::BatteryState state) {
  switch (state) {
    case platform::Device::BatteryState::unplugged:
      return BatteryStateEnum::Unplugged;
    case platform::Device::BatteryState::charging:
      return BatteryStateEnum::Charging;
    case platform::Device::BatteryState::full:
      return BatteryStateEnum::Full;
    case platform::Device::BatteryState::unknown:
      return BatteryStateEnum::Unknown;
  }
  // Reached only by a value outside the named enumerators. With no default label, a compiler can
  // still warn when a new enumerator is left out.
  return BatteryStateEnum::Unknown;
}

}  // namespace

// ---- ConnectionWatch ----

StateDiscoveryService::ConnectionWatch::ConnectionWatch(ReachabilityFactory makeReachability)
    : makeReachability_(std::move(makeReachability)),
      queue_(platform::DispatchQueue::create("qx.vernalo.state.reachability",
                                             platform::QueueKind::serial,
                                             platform::Qos::defaultQos)) {}

StateDiscoveryService::ConnectionWatch::~ConnectionWatch() {
  // A report running at this moment holds its own reference to the cache, so it can finish while
  // the watch goes away.
  if (reachability_) reachability_->stopNotifier();
}

std::optional<platform::Reachability::Connection>
StateDiscoveryService::ConnectionWatch::current() {
  std::shared_ptr<platform::Reachability> running;
  {
    std::lock_guard lock(startLock_);
    if (!started_) {
      // Set before the attempt and not cleared when it fails, so a failed start is not repeated;
      // later calls take the one-off path below.
      started_ = true;
      start();
    }
    // Copied out so that the reading below is taken without holding the start lock.
    running = reachability_;
  }
  if (running) {
    std::lock_guard lock(latest_->valueLock);
    return latest_->latest;
  }
  // Starting failed for good: one monitor for this one reading, dropped afterwards.
  auto oneOff = makeReachability_();
  // Two failures are told apart from success here: the factory returned an error, or it returned a
  // null monitor.
  if (!oneOff || !*oneOff) return std::nullopt;
  return (*oneOff)->connection();
}

// Runs with startLock_ held by current(). On each early return reachability_ stays null, which is
// how current() learns that there is no running monitor.
void StateDiscoveryService::ConnectionWatch::start() {
  auto made = makeReachability_();
  if (!made || !*made) return;
  std::shared_ptr<platform::Reachability> monitor = *made;
  // Each report stores the monitor's present reading; the callbacks hold the cache weakly.
  std::weak_ptr<Latest> weak = latest_;
  auto store = [weak](platform::Reachability& reporting) {
    auto cache = weak.lock();
    if (!cache) return;
    std::lock_guard lock(cache->valueLock);
    cache->latest = reporting.connection();
  };
  // One closure serves both events because it asks the monitor for its reading instead of relying
  // on which event fired. Both are set before the notifier starts, so an early report is not lost.
  monitor->setWhenReachable(store);
  monitor->setWhenUnreachable(store);
  if (!monitor->startNotifier(queue_.get())) {
    monitor->setWhenReachable({});
    monitor->setWhenUnreachable({});
    return;
  }
  reachability_ = monitor;
  // The monitor reports changes only: the reading in force at its start is taken here, unless a
  // report came first, so a steady network does not read as "no connection" for good.
  std::lock_guard lock(latest_->valueLock);
  // The test and the write share one lock hold. A report already stored is therefore kept, and one
  // arriving now waits and then replaces this older reading.
  if (!latest_->latest) latest_->latest = monitor->connection();
}

// ---- StateDiscoveryService ----

std::shared_ptr<StateDiscoveryService> StateDiscoveryService::create() { return create(Sources{}); }

// The service must be owned by a shared_ptr, because the snapshot hops call shared_from_this(),
// which throws std::bad_weak_ptr otherwise. The private constructor leaves outside callers no
// other way to make one.
std::shared_ptr<StateDiscoveryService> StateDiscoveryService::create(Sources sources) {
  return std::shared_ptr<StateDiscoveryService>(new StateDiscoveryService(std::move(sources)));
}

// Members are initialised in the order the class declares them. ownPermissions_ has to stay
// declared before permissions_, since the reference may bind to the object it owns.
StateDiscoveryService::StateDiscoveryService(Sources sources)
    : application_(sources.application ? *sources.application : platform::Application::shared()),
      device_(sources.device ? *sources.device : platform::Device::current()),
      notifications_(sources.notifications ? *sources.notifications
                                           : platform::UserNotificationCenter::current()),
      ownPermissions_(sources.permissions ? nullptr : PermissionCheckService::forPlatform()),
      permissions_(sources.permissions ? *sources.permissions : *ownPermissions_),
      window_(sources.window),
      checkLocationFreshness_(std::move(sources.checkLocationFreshness)),
      connection_(sources.makeReachability
                      ? std::move(sources.makeReachability)
                      : ReachabilityFactory(&platform::Reachability::forZeroAddress)),
      tracking_(sources.tracking ? std::move(sources.tracking)
                                 : std::make_shared<const TrackingFacts>()) {}

StateDiscoveryService::~StateDiscoveryService() = default;

ApplicationState StateDiscoveryService::mapApplicationState(platform::Application::State state) {
  switch (state) {
    case platform::Application::State::active:
      return ApplicationState::Foreground;
    case platform::Application::State::inactive:
    case platform::Application::State::background:
      return ApplicationState::Background;
  }
  return ApplicationState::Unknown;
}

// Rounds to whole percents and hides the error of the single-precision value: 0.57f widens to
// about 0.56999999, times 100 is about 56.999999, rounds to 57 and gives 0.57. A negative level is
// not clamped, so -1 stays -1.
double StateDiscoveryService::roundedBatteryLevel(float level) {
  return std::round(static_cast<double>(level) * 100.0) / 100.0;
}

void StateDiscoveryService::generateStateForAPI(bool skipLocationRefresh,
                                                std::optional<platform::Qos> qos,
                                                bool joinsForegroundWindow, Completion completion) {
  // Runs on the caller's thread before anything is queued, so a slow check would hold the caller
  // up.
  if (!skipLocationRefresh && checkLocationFreshness_) checkLocationFreshness_();
  // The notification centre's callback is copyable; the completion is not.
  auto pending = std::make_shared<Completion>(std::move(completion));
  std::shared_ptr<StateDiscoveryService> self = shared_from_this();
  const platform::Qos lastHop = qos.value_or(kDefaultQoS);
  checkNotificationAuthorization([self, pending, joinsForegroundWindow, lastHop](bool) {
    platform::DispatchQueue::main().async([self, pending, joinsForegroundWindow, lastHop] {
      // Moving out of the shared holder empties it, so this block relies on the authorisation
      // reply arriving once.
      self->buildState(self->application_.applicationState(), joinsForegroundWindow, lastHop,
                       std::move(*pending));
    });
  });
}

void StateDiscoveryService::buildState(platform::Application::State appState,
                                       bool joinsForegroundWindow, platform::Qos qos,
                                       Completion completion) {
  const ApplicationState state = mapApplicationState(appState);
  if (joinsForegroundWindow && window_ != nullptr) {
    // Takes the raw state, not the mapped one: an inactive app maps to Background but may still
    // reopen the window. It has to come before the last hop, where fillState() stamps the snapshot
    // into whichever window is open.
    window_->reopenIfReturned(appState == platform::Application::State::background);
  }
  std::shared_ptr<StateDiscoveryService> self = shared_from_this();
  platform::DispatchQueue::global(qos).async(
      [self, state, joinsForegroundWindow, completion = std::move(completion)]() mutable {
        completion(self->fillState(state, joinsForegroundWindow));
      });
}

CurrentState StateDiscoveryService::fillState(ApplicationState state, bool joinsForegroundWindow) {
  CurrentState snapshot;
  // Chosen first because stamp() below records window membership under this id.
  snapshot.id = platform::Uuid::randomString();
  snapshot.sessionId = joinsForegroundWindow && window_ != nullptr
                           ? window_->stamp(snapshot.id)
                           : Storage::sessionId().value_or("");
  // Reads the tracking facts the service was given, or its own empty ones, so the pointer is set
  // in both cases.
  snapshot.advertisingId = HostAppInfo::getIDFA(*tracking_).value_or("");
  // One instant for both forms.
  const platform::Date now = platform::Clock::shared()->now();
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // An instant before the epoch has a negative count, which would wrap to a huge number in the
  // unsigned field; it becomes 0 instead.
  snapshot.timestamp = milliseconds > 0 ? static_cast<std::uint64_t>(milliseconds) : 0;
  snapshot.dateTime = dateTimes_.text(now);
  // The last fix already stored. One requested by the freshness check counts only if it was stored
  // before this read.
  snapshot.location = Storage::get<Location>(StorageKey::lastKnownLocation);
  snapshot.powerMode =
      platform::ProcessInfo::isLowPowerModeEnabled() ? PowerMode::LowPower : PowerMode::Normal;
  snapshot.connection = getConnection();
  snapshot.battery.level = roundedBatteryLevel(device_.batteryLevel());
  snapshot.battery.state = batteryState(device_.batteryState());
  snapshot.pushNotificationToken = Storage::get<std::string>(StorageKey::pushToken).value_or("");
  snapshot.state = state;
  snapshot.preferences = {.adsEnabled = true, .notificationsEnabled = true, .sensorsEnabled = true};
  snapshot.permissions = {
      .location = permissions_.checkLocationPermission() == PermissionStatus::authorized,
      .bluetooth = false,
      .notifications = false,
      .remoteNotifications = false};
  return snapshot;
}

void StateDiscoveryService::checkNotificationAuthorization(std::function<void(bool)> callback) {
  // With nobody to tell, the notification centre is not asked at all.
  if (!callback) return;
  notifications_.getAuthorizationStatus(
      [callback = std::move(callback)](platform::UserNotificationCenter::AuthorizationStatus s) {
        // Reduces the status to yes or no by comparing with one value, so a status added later
        // reads as false until it is handled here.
        callback(s == platform::UserNotificationCenter::AuthorizationStatus::authorized);
      });
}

Connection StateDiscoveryService::getConnection() {
  Connection connection;
  if (auto reading = connection_.current()) {
    switch (*reading) {
      case platform::Reachability::Connection::unavailable:
        // Leaves the same default connection values as having no reading at all.
        break;
      case platform::Reachability::Connection::wifi:
        connection.isConnected = true;
        connection.type = ConnectionType::WiFi;
        break;
      case platform::Reachability::Connection::cellular:
        connection.isConnected = true;
        connection.type = ConnectionType::Cellular;
        break;
    }
  }
  // Evaluated on each call and independently of the cached reading, so the VPN flag is not derived
  // from isConnected.
  connection.isVPNActive = NetworkMonitor::checkVPNConnection();
  connection.isRoaming = false;
  return connection;
}

}  // namespace vernalo
