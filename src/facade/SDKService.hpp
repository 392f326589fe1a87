#pragma once
// The start service: turns one admitted start into a session, and switches the features from the
// remote settings.
//
// A start refuses to run beside another ("Skipped" at once), assembles the start request's facts
// (22 collectors: the four that read the user interface on the main thread, the rest one after
// another on "qx.vernalo.queue.start-request", every write to the value table serialised on
// "qx.vernalo.queue.start-request.update"), posts the body through APIClient::startRequest and, on
// the answer of an unchanged lane, stores the session id and switches the features. A start whose
// lane changed while it was assembled or on the network ends with "Failure" and leaves
// `isInitializing` set until the lifecycle adopts the new lane.
//
// The network reading of the assembly waits at most kNetworkReadingBound (Clock in force); a path
// monitor that stays silent answers with the cached classification, so it cannot hold a start in
// progress for good.
//
// Threads: `start` on any thread (the lifecycle's initialization queue); `isInitializing` is an
// atomic read from any thread. The features are switched through its Features on the thread that
// delivers the start's answer.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <vernalo/SdkConfiguration.hpp>
#include <vernalo/User.hpp>

#include "api/Responses.hpp"
#include "api/SdkSettings.hpp"
#include "api/StartRequest.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/state/CurrentState.hpp"
#include "facade/Features.hpp"

namespace vernalo {

class APIClient;
class BatchingConfiguration;
class ConfigurationInForce;
class NetworkMonitor;
class PermissionCheckService;
class SessionIdWrites;
class StateDiscoveryService;
class TrackingFacts;
class VernaloSessionGate;

namespace platform {
class DispatchGroup;
class DispatchQueue;
}  // namespace platform

// The size of a screen in points and its scale.
struct ScreenFacts {
  double width = 0;
  double height = 0;
  double scale = 1;
};

// What the start request's collectors read of the platform. The methods marked main run on the
// main thread; the others on the start-request queue, one at a time.
class StartFactsSource {
 public:
  virtual ~StartFactsSource() = default;
  // main: "Foreground" while active, "Background" while inactive or in the background, else
  // "Unknown".
  virtual std::string applicationState() = 0;
  // main: the main screen.
  virtual ScreenFacts mainScreen() = 0;
  // main: calls `answer` once, on the main queue, with whether the app is registered for remote
  // notifications.
  virtual void checkRemoteNotificationRegistration(std::function<void(bool)> answer) = 0;
  // main (the build): whether the location authorisation is "authorized".
  virtual bool locationAuthorized() = 0;
  virtual std::string deviceName() = 0;
  // -1 when unknown.
  virtual float batteryLevel() = 0;
  // "Unplugged", "Charging", "Full" or "Unknown".
  virtual std::string batteryState() = 0;
  virtual bool isLowPowerModeEnabled() = 0;
  // The device class raw value ("Phone", "Tablet", …), the system's name and version.
  virtual std::string deviceType() = 0;
  virtual std::string osName() = 0;
  virtual std::string osVersion() = 0;
  virtual Connection connection() = 0;
  // main (the build): whether the host declared an emulated device.
  virtual bool isEmulatedDevice() = 0;

  // The platform's facts (see SDKServicePlatformFacts.cpp), the connection read from `states` and
  // the permissions from `permissions`. Never null.
  static std::shared_ptr<StartFactsSource> platform(
      std::shared_ptr<StateDiscoveryService> states,
      std::shared_ptr<PermissionCheckService> permissions);
};

// One network reading: `read` calls `answer` at most once, on any thread, maybe before it returns;
// `cancel()` forgets the waiter (answered or not).
class NetworkReading {
 public:
  virtual ~NetworkReading() = default;
  virtual void read(std::function<void(const std::string&)> answer) = 0;
  virtual void cancel() = 0;
  // The classification known now ("Unknown" before any reading).
  virtual std::string cached() = 0;
};

class SDKService : public std::enable_shared_from_this<SDKService> {
 public:
  // Serial: the collectors are quick reads, and each waits for its write to the value table; side
  // by side on a concurrent queue every such wait let the queue start another thread (a dozen for
  // one start, idle for seconds after it).
  static constexpr const char* kQueueLabel = "qx.vernalo.queue.start-request";
  static constexpr const char* kUpdateQueueLabel = "qx.vernalo.queue.start-request.update";
  // The longest wait for the network monitor's first reading.
  static constexpr std::chrono::seconds kNetworkReadingBound{5};

  // The keys of the value table, in declaration order; each raw value equals its name.
  static constexpr std::array<const char*, 28> kDataValueKeys = {
      "application_id",
      "application_bounds_height",
      "application_bounds_width",
      "application_bundleId",
      "application_bundleVersion",
      "application_permission_remotenotification",
      "application_pushNotificationToken",  // never filled: the body carries the stored token
      "application_state",
      "application_version",
      "connection",
      "device_advertisingId",
      "device_batteryLevel",
      "device_batteryState",
      "device_carrier_countryCode",
      "device_carrier_name",
      "device_carrier_networkCode",
      "device_identifier",
      "device_isJailbroken",
      "device_locale",
      "device_name",
      "device_networkStatus",
      "device_power_mode",
      "device_resolution_height",
      "device_resolution_width",
      "device_type",
      "os_name",
      "os_version",
      "sdk_version",
  };

  // What the service reads and calls outside itself besides its client. Empty members take the
  // process-wide ones.
  struct Environment {
    std::shared_ptr<VernaloSessionGate> gate;  // a gate of its own
    // none: the platform's facts over a state service and a permission service of the service's
    // own
    std::shared_ptr<StartFactsSource> facts;
    // The location service's freshness check, run before each start request is assembled; none:
    // no check.
    std::function<void()> checkLocationFreshness;
    // Makes one reading per assembly; none: a waiter of a network monitor of the service's own.
    std::function<std::unique_ptr<NetworkReading>()> network;
    // The switches it turns (must outlive the service); none: Features::none().
    const Features* features = nullptr;
    // The configuration in force whose app key the start request carries; none: one of its own
    // (the placeholder).
    std::shared_ptr<const ConfigurationInForce> configuration;
    // Where an answer's session id is written (must outlive the service); none: stored only.
    const SessionIdWrites* sessionIds = nullptr;
    // The host's tracking facts the start request's advertising id reads; none: facts of its own,
    // never set (no identifier).
    std::shared_ptr<const TrackingFacts> tracking;
    // The batching limits an answer's connectivity settings update (must outlive the service);
    // none: limits of its own.
    BatchingConfiguration* batching = nullptr;
  };

  // Readings of `monitor`, one waiter each (the monitor must outlive them).
  static std::function<std::unique_ptr<NetworkReading>()> readingsOf(NetworkMonitor& monitor);
  static std::shared_ptr<SDKService> create(APIClient& api, Environment environment);
  ~SDKService();
  SDKService(const SDKService&) = delete;
  SDKService& operator=(const SDKService&) = delete;

  // Whether a start is being assembled or is on the network. Any thread.
  bool isInitializing() const { return isInitializing_.load(); }
  // The lifecycle clears it when it adopts a lane other than the current one.
  void clearInitializing() { isInitializing_.store(false); }

  // Returns at once; `callback` runs exactly once: "Skipped" synchronously while another start is
  // under way, otherwise later with "Success" or "Failure" on the thread that delivers the answer
  // (the main thread for a lane change while assembling). `config` is not read: the app key comes
  // from the configuration in force.
  void start(const SdkConfiguration& config, std::optional<User> user, std::string trigger,
             std::function<void(SdkStartState)> callback);

  // Assembles the start body; `completion` runs once, on the main thread, once every collector
  // answered. Returns once the collectors are dispatched. Any thread but main.
  void generateStartRequest(std::string trigger, std::optional<User> user,
                            const SdkConfiguration& config,
                            std::function<void(StartRequest)> completion);

  // Feature switching (see Features.hpp). startFeatures stores the settings first, then
  // switches in a fixed order; stop switches everything off.
  void startFeatures(const SdkSettings& settings);
  void updateFeaturesEnableStateAccordingToLastStart();
  void stop();
  void dumpFeaturesState() const;
  // Asks the upload coordinator, on the main queue, to look for events left from earlier runs.
  void checkPendingBatchEventsAfterStart();

  // The battery level text of the start request: level × 100 rounded half away from zero, / 100,
  // in the shortest form that reads back as the same double, always with a fractional part.
  static std::string batteryLevelText(float level);
  // A double in its shortest round-trip form, ".0" added to a whole number.
  static std::string shortestDecimal(double value);

 private:
  struct Assembly;

  SDKService(APIClient& api, Environment environment);
  // The current lane's id as the gate's lane registry reads it (under the registry's lock); none
  // before a lane was adopted.
  std::optional<std::string> currentLaneId() const;
  // Writes one value on the update queue without waiting for it: the group holds the assembly
  // open until the write ran. A collector never waits on the update queue, so assemblies of many
  // services at once cannot take every thread of the serial queues' pool and wait there for a
  // turn of their update queues that no thread is left to run (nor hold the main thread).
  static void updateValue(platform::DispatchQueue& updateQueue,
                          const std::shared_ptr<Assembly>& assembly, platform::DispatchGroup group,
                          const char* key, std::string value);
  void collectNetworkStatus(const std::shared_ptr<Assembly>& assembly,
                            platform::DispatchGroup group);
  static StartRequest build(StartFactsSource& source, const Assembly& assembly,
                            const ConfigurationInForce& configuration);
  void onAnswer(const std::optional<std::string>& laneId, const ApiResult<StartResponse>& answer,
                const std::function<void(SdkStartState)>& callback);

  std::atomic<bool> isInitializing_{false};
  // The monitor behind network_ when the environment gave no readings; null otherwise.
  const std::unique_ptr<NetworkMonitor> ownNetworkMonitor_;
  APIClient& api_;
  const std::shared_ptr<VernaloSessionGate> gate_;
  const std::shared_ptr<StartFactsSource> facts_;
  const std::function<void()> checkLocationFreshness_;
  const std::function<std::unique_ptr<NetworkReading>()> network_;
  const Features& features_;
  const std::shared_ptr<const ConfigurationInForce> configuration_;
  const SessionIdWrites& sessionIds_;
  const std::shared_ptr<const TrackingFacts> tracking_;
  // The limits when the environment gave none; null otherwise.
  const std::unique_ptr<BatchingConfiguration> ownBatching_;
  BatchingConfiguration& batching_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  const std::shared_ptr<platform::DispatchQueue> updateQueue_;
};

}  // namespace vernalo
