#pragma once
// Makes the device and app state snapshot (CurrentState) that goes with each request, and answers
// the current network connection.
//
// A snapshot is gathered in three hops: on the caller's thread (the location freshness check and
// the notification-settings question), on the main thread (the application state and the
// foreground window), and on a global concurrent queue (everything else), where it is handed back.
// The caller's thread never waits for any hop.

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/bundle/DateFormatterEx.hpp"
#include "core/state/CurrentState.hpp"
#include "platform/dispatch/Qos.hpp"
#include "platform/net/Reachability.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {

namespace platform {
class Device;
class DispatchQueue;
class UserNotificationCenter;
}  // namespace platform

class PermissionCheckService;
class TrackingFacts;
class VernaloForegroundWindow;

class StateDiscoveryService : public std::enable_shared_from_this<StateDiscoveryService> {
 public:
  using Completion = std::move_only_function<void(CurrentState)>;
  // Makes a reachability monitor of the general internet route; may fail with the platform's text.
  using ReachabilityFactory =
      std::function<std::expected<std::shared_ptr<platform::Reachability>, std::string>()>;

  // The quality of service of the last hop when a caller gives none.
  static constexpr platform::Qos kDefaultQoS = platform::Qos::utility;

  // Where the facts come from. Null members mean the process-wide ones (Application::shared(),
  // Device::current(), UserNotificationCenter::current()), for the permissions a platform service
  // of the state service's own (PermissionCheckService::forPlatform()), and for the window none (a
  // snapshot then never joins a window: it carries the stored session id); each given one must
  // outlive the service.
  struct Sources {
    ReachabilityFactory makeReachability;  // empty: Reachability::forZeroAddress
    // The location service's freshness check, run first by every snapshot with location refresh:
    // when location tracking is on and the stored fix is missing or too old, it asks the platform
    // for a new one without waiting for it. Empty: no check.
    std::function<void()> checkLocationFreshness;
    platform::Application* application = nullptr;
    platform::Device* device = nullptr;
    platform::UserNotificationCenter* notifications = nullptr;
    PermissionCheckService* permissions = nullptr;
    VernaloForegroundWindow* window = nullptr;
    // The host's tracking facts the snapshots' advertising id reads; none: facts of its own, never
    // set (no identifier).
    std::shared_ptr<const TrackingFacts> tracking;
  };

  // The process's service is made by the composition root (VernaloSdk) over its location service
  // and handed to every snapshot maker.
  static std::shared_ptr<StateDiscoveryService> create();
  static std::shared_ptr<StateDiscoveryService> create(Sources sources);
  ~StateDiscoveryService();
  StateDiscoveryService(const StateDiscoveryService&) = delete;
  StateDiscoveryService& operator=(const StateDiscoveryService&) = delete;

  // Makes one snapshot. Returns at once; `completion` runs exactly once, on the global concurrent
  // queue of `qos` (kDefaultQoS when none), never on the caller's thread. Unless
  // `skipLocationRefresh`, the location freshness check runs first (the snapshot does not wait for
  // a fix). With `joinsForegroundWindow` the main-thread hop may reopen the foreground window and
  // the snapshot is stamped into the open window; without it the stored session id is used. No part
  // can fail: a missing value has its fixed substitute. Any thread; needs the main thread to be
  // served.
  void generateStateForAPI(bool skipLocationRefresh, std::optional<platform::Qos> qos,
                           bool joinsForegroundWindow, Completion completion);

  // The second hop, on the main thread: reads and maps the application state, joins the foreground
  // window when asked, and sends the last hop to the global queue of `qos`.
  void buildState(platform::Application::State appState, bool joinsForegroundWindow,
                  platform::Qos qos, Completion completion);

  // Calls back, on the notification centre's queue, with whether notifications are authorised
  // (false for not determined, denied, provisional and ephemeral). Any thread.
  void checkNotificationAuthorization(std::function<void(bool)> callback);

  // The current connection, at once, on the caller's thread: the cached reachability reading (the
  // monitor is started by the first call and never stopped), the VPN test evaluated anew, never
  // roaming. Without a reading: not connected, "Unknown". Any thread.
  Connection getConnection();

  // "Foreground" for active, "Background" for inactive and background.
  static ApplicationState mapApplicationState(platform::Application::State state);
  // The device's single-precision level widened, times 100, rounded half away from zero, / 100.
  static double roundedBatteryLevel(float level);

 private:
  // Caches the latest reading of one reachability monitor, started on the first current().
  class ConnectionWatch {
   public:
    explicit ConnectionWatch(ReachabilityFactory makeReachability);
    ~ConnectionWatch();
    std::optional<platform::Reachability::Connection> current();

   private:
    struct Latest {
      std::mutex valueLock;
      std::optional<platform::Reachability::Connection> latest;
    };
    void start();

    ReachabilityFactory makeReachability_;
    std::shared_ptr<platform::DispatchQueue> queue_;  // the monitor reports here
    // Lock order: startLock_, then the value lock.
    std::mutex startLock_;
    bool started_ = false;
    std::shared_ptr<platform::Reachability> reachability_;
    std::shared_ptr<Latest> latest_ = std::make_shared<Latest>();
  };

  explicit StateDiscoveryService(Sources sources);
  CurrentState fillState(ApplicationState state, bool joinsForegroundWindow);

  platform::Application& application_;
  platform::Device& device_;
  platform::UserNotificationCenter& notifications_;
  const std::shared_ptr<PermissionCheckService> ownPermissions_;  // none when given
  PermissionCheckService& permissions_;
  VernaloForegroundWindow* const window_;  // none: no window to join
  const std::function<void()> checkLocationFreshness_;
  ConnectionWatch connection_;
  const std::shared_ptr<const TrackingFacts> tracking_;
  DateFormatterEx::MillisecondStamps dateTimes_;  // the snapshots' "dateTime"
};

}  // namespace vernalo
