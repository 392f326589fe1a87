/*
 * Takes a start from its admission to the switched features. `start` claims the in-progress flag,
 * then `generateStartRequest` spreads the fact collectors over a serial queue and the main thread,
 * and each hands its values to one table written on the update queue. A single dispatch group
 * counts collectors and pending writes; when it empties, `build` makes the request body on the
 * main thread. The answer goes to `onAnswer`, which stores the session id and passes the settings
 * to `startFeatures`. The lane id read at the outset is compared again before sending and on the
 * answer, and a mismatch ends the start as a failure.
 */
#include "facade/SDKService.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include "api/RequestConfig.hpp"
#include "api/StartRequestBuilder.hpp"
#include "appstate/PermissionCheckService.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "client/APIClient.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/network/HostFacts.hpp"
#include "core/network/NetworkMonitor.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Locale.hpp"

namespace vernalo {

// What one assembly collects. Its group is kept beside it, never inside: the group's pending
// notification holds the assembly.
struct SDKService::Assembly {
  // Written on the update queue through `updateValue`, and read by `build` once the group has
  // emptied, so the map needs no lock.
  std::map<std::string, std::string> values;
  // Bypasses the update queue: one collector assigns it before leaving the group, and `build`
  // reads it after the group has emptied.
  Connection connection;
  // Set, like the user, before the first collector is dispatched, and not changed afterwards.
  std::string trigger;
  std::optional<User> user;
};

namespace {

// Seconds since the clock's epoch as text for the timing logs, fractions kept: 1500 ms reads
// "1.5".
std::string nowSeconds() {
  const auto now = platform::Clock::shared()->now().time_since_epoch();
  return SDKService::shortestDecimal(std::chrono::duration<double>(now).count());
}

// One waiter of a NetworkMonitor. A cancel that comes inside the answer given at once (before the
// waiter's id is known) is carried out as soon as it is.
class MonitorReading final : public NetworkReading {
 public:
  explicit MonitorReading(NetworkMonitor& monitor) : monitor_(monitor) {}
  void read(std::function<void(const std::string&)> answer) override {
    // Called without the mutex: the monitor may answer before this returns, and that answer may
    // call `cancel`, which locks the same non-recursive mutex and would deadlock.
    const NetworkMonitor::WaiterId id = monitor_.startMonitoring(std::move(answer));
    std::lock_guard lock(mutex_);
    id_ = id;
    if (cancelled_) monitor_.stopMonitoring(id);
  }
  // `read` and `cancel` each record their part under the mutex, so whichever comes second sees the
  // other's and stops the waiter. Without an id yet, only the flag is left for `read` to act on.
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (id_) monitor_.stopMonitoring(*id_);
  }
  std::string cached() override { return monitor_.connectionType(); }

 private:
  NetworkMonitor& monitor_;
  std::mutex mutex_;
  std::optional<NetworkMonitor::WaiterId> id_;
  bool cancelled_ = false;
};

}  // namespace

// ---- construction ----

std::shared_ptr<SDKService> SDKService::create(APIClient& api, Environment environment) {
  // The constructor is private, so `make_shared` cannot reach it. The service has to be owned by a
  // shared pointer, because `start` takes a weak pointer to itself.
  return std::shared_ptr<SDKService>(new SDKService(api, std::move(environment)));
}

// Members initialise in the header's declaration order, not in the order written here.
// `ownNetworkMonitor_` has to stay declared before `network_`: it tests `environment.network`
// before that function is moved out, and `network_` dereferences the monitor when none was given.
// `ownBatching_` and `batching_` depend on each other in the same way.
SDKService::SDKService(APIClient& api, Environment environment)
    : ownNetworkMonitor_(environment.network ? nullptr : std::make_unique<NetworkMonitor>()),
      api_(api),
      gate_(environment.gate ? environment.gate : VernaloSessionGate::create()),
      facts_(environment.facts ? environment.facts
                               : StartFactsSource::platform(StateDiscoveryService::create(),
                                                            PermissionCheckService::forPlatform())),
      checkLocationFreshness_(std::move(environment.checkLocationFreshness)),
      network_(environment.network ? std::move(environment.network)
                                   : readingsOf(*ownNetworkMonitor_)),
      features_(environment.features ? *environment.features : Features::none()),
      configuration_(environment.configuration ? std::move(environment.configuration)
                                               : std::make_shared<ConfigurationInForce>()),
      sessionIds_(environment.sessionIds ? *environment.sessionIds : SessionIdWrites::storeOnly()),
      tracking_(environment.tracking ? std::move(environment.tracking)
                                     : std::make_shared<const TrackingFacts>()),
      ownBatching_(environment.batching ? nullptr : std::make_unique<BatchingConfiguration>()),
      batching_(environment.batching ? *environment.batching : *ownBatching_),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::serial,
                                             platform::Qos::defaultQos)),
      updateQueue_(platform::DispatchQueue::create(kUpdateQueueLabel, platform::QueueKind::serial,
                                                   platform::Qos::defaultQos)) {}

// Defaulted here rather than in the header, where `NetworkMonitor` and `BatchingConfiguration` are
// incomplete and their unique pointers could not be destroyed.
SDKService::~SDKService() = default;

// Each call makes a new waiter, so cancelling one assembly's reading leaves those of other
// assemblies in place.
std::function<std::unique_ptr<NetworkReading>()> SDKService::readingsOf(NetworkMonitor& monitor) {
  return [&monitor] { return std::make_unique<MonitorReading>(monitor); };
}

// ---- the start ----

std::optional<std::string> SDKService::currentLaneId() const {
  return gate_->laneRegistry()->currentLaneId();
}

void SDKService::start(const SdkConfiguration& config, std::optional<User> user,
                       std::string trigger, std::function<void(SdkStartState)> callback) {
  bool idle = false;
  // Of several callers at once, just the one that turns false into true goes on. The others are
  // answered on their own thread and leave the flag alone, since it belongs to the start under
  // way.
  if (!isInitializing_.compare_exchange_strong(idle, true)) {
    if (callback) callback(SdkStartState::skipped);
    return;
  }
  // Read once and carried by value through both later comparisons. Two empty ids compare equal, so
  // a start made before any lane was adopted goes on as long as there is still none.
  const std::optional<std::string> laneId = currentLaneId();
  ls.verbose([] { return "Time: " + nowSeconds() + " [internal_start]"; });
  // Later steps hold the service weakly: the assembly's pending time-out must not keep it alive.
  std::weak_ptr<SDKService> weak = weak_from_this();
  generateStartRequest(
      std::move(trigger), std::move(user), config, [weak, laneId, callback](StartRequest request) {
        auto self = weak.lock();
        if (!self) {
          if (callback) callback(SdkStartState::failure);
          return;
        }
        // Returns without clearing `isInitializing_`: the lifecycle clears it when it adopts the
        // other lane, and by now it may be held by a start on that lane. Clearing it here would
        // admit a second start beside that one.
        if (self->currentLaneId() != laneId) {
          ls.info("SDK start ended unsent: the app switched lanes while it was assembled");
          if (callback) callback(SdkStartState::failure);
          return;
        }
        ls.verbose([] { return "Time: " + nowSeconds() + " [api_start_hit]"; });
        self->api_.startRequest(request, [weak, laneId, callback](ApiResult<StartResponse> answer) {
          if (auto service = weak.lock()) {
            service->onAnswer(laneId, answer, callback);
          } else if (callback) {
            callback(SdkStartState::failure);
          }
        });
      });
}

void SDKService::onAnswer(const std::optional<std::string>& laneId,
                          const ApiResult<StartResponse>& answer,
                          const std::function<void(SdkStartState)>& callback) {
  // Has to come before the flag is cleared, for the same reason as the lane check in `start`: a
  // late answer of the old lane must not release a start of the new one.
  if (currentLaneId() != laneId) {
    ls.info("SDK start answer ignored: the app switched lanes while it was on the network");
    if (callback) callback(SdkStartState::failure);
    return;
  }
  // Cleared ahead of the callback, so a callback that starts again is not answered with skipped.
  // `isInitializing` therefore reads false while the features are still being switched.
  isInitializing_.store(false);
  // A failed answer leaves the stored session id, the stored settings and the feature switches as
  // they were.
  if (!answer) {
    ls.error("Vernalo init error from API: " + answer.error().localizedDescription());
    if (callback) callback(SdkStartState::failure);
    return;
  }
  ls.verbose("Vernalo init success from API");
  // An answer without a session id leaves the stored one, as the common answer fields do.
  if (!answer->sessionId.empty()) sessionIds_.write(answer->sessionId);
  // The host may have stopped the SDK while the request was on the network. The settings are then
  // stored without switching anything, so `updateFeaturesEnableStateAccordingToLastStart` can
  // apply them later, and the callback still reports success.
  if (gate_->startRequested()) {
    startFeatures(answer->settings);
    checkPendingBatchEventsAfterStart();
  } else {
    Storage::set(StorageKey::lastKnownSdkSettings, answer->settings);
    ls.info("SDK stopped while its start was in flight; features stay off");
  }
  if (callback) callback(SdkStartState::success);
}

// ---- the start request's facts ----

void SDKService::generateStartRequest(std::string trigger, std::optional<User> user,
                                      const SdkConfiguration& /*config*/,
                                      std::function<void(StartRequest)> completion) {
  // Runs on the calling thread before any collector is dispatched; `build` reads the stored
  // location much later, when the group has emptied.
  if (checkLocationFreshness_) checkLocationFreshness_();
  auto assembly = std::make_shared<Assembly>();
  assembly->trigger = std::move(trigger);
  assembly->user = std::move(user);
  ls.verbose("Starting Collecting data for start request");

  auto& main = platform::DispatchQueue::main();
  platform::DispatchGroup group;
  auto collect = [&](platform::DispatchQueue& queue, std::function<void()> work) {
    // Entered on the calling thread, not inside the work: otherwise the group could be empty when
    // `notify` is registered, and the body would be built from a partial table.
    group.enter();
    queue.async([group, work = std::move(work)]() mutable {
      // The work queues its writes before the group is left, so the count cannot touch zero in
      // between. With one collector and one value it goes 1 on enter, 2 when the write is queued,
      // 1 on leave and 0 once the write ran.
      work();
      group.leave();
    });
  };
  // Holds the update queue and the assembly by shared pointer, so a collector can still deliver
  // its value after the service is gone.
  auto set = [updateQueue = updateQueue_, assembly, group](const char* key, std::string value) {
    updateValue(*updateQueue, assembly, group, key, std::move(value));
  };

  collect(*queue_, [set] { set("application_id", KeychainWrapper::shared().getInstallId()); });
  collect(*queue_, [set] {
    // A missing bundle and a bundle without an identifier both give an empty string, so the key is
    // filled either way.
    auto bundle = platform::Bundle::main();
    set("application_bundleId", bundle ? bundle->bundleIdentifier().value_or("") : "");
  });
  collect(*queue_,
          [set] { set("application_bundleVersion", HostAppInfo::getBuildNumber().value_or("")); });
  collect(*queue_, [set] { set("application_version", HostAppInfo::getVersion().value_or("")); });
  collect(main, [set, facts = facts_] { set("application_state", facts->applicationState()); });
  collect(main, [set, facts = facts_] {
    // Bounds are whole points, cut toward zero: 390.9 becomes "390". A NaN or infinite size is
    // replaced by 0 first, because converting it to an integer is undefined.
    const ScreenFacts screen = facts->mainScreen();
    set("application_bounds_width", std::to_string(static_cast<long long>(std::trunc(
                                        std::isfinite(screen.width) ? screen.width : 0))));
    set("application_bounds_height", std::to_string(static_cast<long long>(std::trunc(
                                         std::isfinite(screen.height) ? screen.height : 0))));
  });
  // Collector 7 leaves the group inside the registration answer.
  group.enter();
  main.async([set, facts = facts_, group] {
    // The answer may come after this block has returned, so the leave sits inside it. The source
    // has to answer exactly once: with no answer the group stays open, and a second one would
    // unbalance it.
    facts->checkRemoteNotificationRegistration([set, group](bool registered) mutable {
      set("application_permission_remotenotification", registered ? "1" : "0");
      group.leave();
    });
  });
  collect(*queue_, [set] { set("sdk_version", RequestConfig::sdkVersion()); });
  collect(*queue_, [set] {
    set("device_carrier_name", "Unknown");
    set("device_carrier_networkCode", "Unknown");
    set("device_carrier_countryCode", "Unknown");
  });
  collectNetworkStatus(assembly, group);
  collect(*queue_, [set, facts = facts_] {
    set("device_batteryLevel", batteryLevelText(facts->batteryLevel()));
    set("device_batteryState", facts->batteryState());
  });
  collect(main, [set, facts = facts_] {
    // Pixels, as points times scale, in decimal form: 390 points at scale 3 give "1170.0", where
    // the bounds above would give "390".
    const ScreenFacts screen = facts->mainScreen();
    set("device_resolution_width", shortestDecimal(screen.width * screen.scale));
    set("device_resolution_height", shortestDecimal(screen.height * screen.scale));
  });
  collect(*queue_, [set, tracking = tracking_] {
    auto idfa = HostAppInfo::getIDFA(*tracking);
    if (!idfa) la.warning("No IDFA available");
    set("device_advertisingId", idfa.value_or(""));
  });
  collect(*queue_, [set, facts = facts_] { set("device_name", facts->deviceName()); });
  collect(*queue_, [set] { set("device_identifier", DeviceFacts::getDeviceIdentifier()); });
  collect(*queue_, [set, facts = facts_] { set("device_type", facts->deviceType()); });
  collect(*queue_, [set] { set("device_isJailbroken", "false"); });
  collect(*queue_, [set] { set("device_locale", platform::Locale::current().identifier()); });
  collect(*queue_, [set, facts = facts_] {
    set("device_power_mode", facts->isLowPowerModeEnabled() ? "LowPower" : "Normal");
  });
  collect(*queue_, [set, assembly, facts = facts_] {
    const Connection connection = facts->connection();
    // Kept as a typed value beside the text in the table, because `build` passes both on.
    assembly->connection = connection;
    set("connection", rawValue(connection.type));
  });
  collect(*queue_, [set, facts = facts_] { set("os_name", facts->osName()); });
  collect(*queue_, [set, facts = facts_] { set("os_version", facts->osVersion()); });

  // Registered after every enter above; on a still empty group it would fire at once. It captures
  // shared pointers and calls the static `build`, not the service, so the body is built even if
  // the service has gone meanwhile.
  group.notify(main, [facts = facts_, configuration = configuration_, assembly,
                      completion = std::move(completion)] {
    if (completion) completion(build(*facts, *assembly, *configuration));
  });
}

void SDKService::collectNetworkStatus(const std::shared_ptr<Assembly>& assembly,
                                      platform::DispatchGroup group) {
  // Matched by the one leave in `finish`, whichever of the reading and the time-out gets there
  // first.
  group.enter();
  std::shared_ptr<NetworkReading> reading = network_();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto finish = [updateQueue = updateQueue_, assembly, reading, answered,
                 group](const std::string& value) mutable {
    // `exchange` returns the former value: the first caller gets false and goes on, a later one
    // gets true and returns. Without it the group would be left twice for one enter.
    if (answered->exchange(true)) return;
    ls.verbose("NetworkMonitor.shared.startMonitoring callback result: " + value);
    // Queued before the leave below, so the pending write keeps the group open.
    updateValue(*updateQueue, assembly, group, "device_networkStatus", value);
    reading->cancel();
    group.leave();
  };
  // The read itself holds the group too: a reading answered inside `read` still cancels its
  // waiter on the way out, and the assembly must not complete while it touches the monitor.
  group.async(*queue_, [reading, finish] { reading->read(finish); });
  // A path monitor that never reports must not hold the start: answer what is cached.
  queue_->asyncAfter(kNetworkReadingBound, [reading, finish, answered]() mutable {
    // Merely spares the warning and the cached read. If an answer slips in after this test, the
    // exchange in `finish` still lets one of the two through.
    if (answered->load()) return;
    ls.warning("No network reading in time; the start goes on with the cached classification");
    finish(reading->cached());
  });
}

void SDKService::updateValue(platform::DispatchQueue& updateQueue,
                             const std::shared_ptr<Assembly>& assembly,
                             platform::DispatchGroup group, const char* key, std::string value) {
  // `key` is captured as a bare pointer and read when the write runs, so callers must pass a
  // string literal or other static text. A key set twice keeps the value queued last.
  group.async(updateQueue, [assembly, key, value = std::move(value)]() mutable {
    assembly->values[key] = std::move(value);
  });
}

StartRequest SDKService::build(StartFactsSource& source, const Assembly& assembly,
                               const ConfigurationInForce& configuration) {
  StartRequestFacts facts;
  facts.values = assembly.values;
  facts.connection = assembly.connection;
  // Read here and not by a collector because the source wants it on the main thread, where the
  // group's notification runs `build`; the emulated-device reading below is the same.
  facts.locationAuthorized = source.locationAuthorized();
  facts.dateTime =
      DateFormatterEx::iso8601WithMilliSecondsFormatter().string(platform::Clock::shared()->now());
  facts.storedSessionId = Storage::sessionId().value_or("");
  facts.storedLocation = Storage::get<Location>(StorageKey::lastKnownLocation);
  facts.pushToken = StartRequestBuilder::storedPushToken();
  // The host's declaration of an emulated device is what the body reports.
  facts.isVirtual = source.isEmulatedDevice();
  facts.trigger = assembly.trigger;
  // Taken when the body is built, so it is the key in force after the collectors finished, not the
  // one at the call to `start`.
  facts.apiKey = configuration.current()->apiKey;
  facts.user = assembly.user;
  return StartRequestBuilder::build(facts);
}

std::string SDKService::shortestDecimal(double value) {
  // `to_chars` would write "inf" or "nan", which is no decimal number.
  if (!std::isfinite(value)) return "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0.0";
  std::string text(buffer, end);
  // A whole number comes out of `to_chars` bare, so 3 becomes "3.0". 0.25 has its point already,
  // and an exponent form such as "1e+22" is left alone, since a suffix would spoil it.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string SDKService::batteryLevelText(float level) {
  // Rounding after widening removes the float's error: 0.57f widens to about 0.56999999, times 100
  // rounds to 57, and the text is "0.57". The unknown level -1 gives "-1.0".
  const double widened = static_cast<double>(level);
  return shortestDecimal(std::round(widened * 100.0) / 100.0);
}

// ---- feature switching ----

void SDKService::startFeatures(const SdkSettings& settings) {
  // The switched services read the stored copy when they start.
  Storage::set(StorageKey::lastKnownSdkSettings, settings);
  features_.switchOn(Feature::eventService);
  // Each optional feature is switched explicitly both ways, because this can run again with other
  // settings, and a feature turned on by the earlier ones must then go off.
  if (settings.analyticsSettings.applicationLifeCycleObservationEnabled) {
    features_.switchOn(Feature::appLifecycleEvents);
  } else {
    features_.switchOff(Feature::appLifecycleEvents);
  }
  if (settings.applicationHealthSettings.crashReportingEnabled) {
    features_.switchOn(Feature::crashReporting);
  } else {
    features_.switchOff(Feature::crashReporting);
  }
  // Stands outside the crash-reporting branch: stored reports are handed over for the current lane
  // even when these settings turn reporting off. Without a lane the step is skipped.
  if (auto lane = currentLaneId()) features_.sendStoredCrashReports(*lane);
  if (settings.analyticsSettings.activityLifeCycleObservationEnabled) {
    features_.switchOn(Feature::screenTracking);
  } else {
    features_.switchOff(Feature::screenTracking);
    le.verbose("Automatic screen tracking disabled");
  }
  // Handed over before the feature is switched, so it comes on with the hosts of these settings. A
  // missing list gives an empty set, which replaces earlier hosts, and duplicates collapse.
  const auto& hosts = settings.performanceSettings.whitelistedHosts;
  features_.setNetworkPerformanceHosts(hosts ? std::set<std::string>(hosts->begin(), hosts->end())
                                             : std::set<std::string>{});
  if (settings.performanceSettings.enabled) {
    features_.switchOn(Feature::networkPerformance);
  } else {
    features_.switchOff(Feature::networkPerformance);
  }
  if (settings.locationSettings.enabled) {
    features_.switchOn(Feature::locationTracking);
  } else {
    features_.switchOff(Feature::locationTracking);
  }
  if (settings.locationSettings.visitsEnabled) {
    features_.switchOn(Feature::visits);
  } else {
    features_.switchOff(Feature::visits);
  }
  // Unlike the host list, absent connectivity settings change nothing: the limits in force stay.
  if (settings.connectivity) {
    const ConnectivitySettings& c = *settings.connectivity;
    batching_.updateFromConnectivitySettings(BatchingConfiguration::ConnectivityLimits{
        c.maximumRequestAgeHours, c.maximumRequestsPerBundle, c.maximumBundleBytes,
        c.maximumTimeMinutesInRequestQueue});
  }
  // Comes after the batching limits are updated, so the timer and the check for pending events
  // start with the new ones.
  features_.switchOn(Feature::uploadTimer);
  features_.checkPendingEvents();
}

// Switches from the settings of an earlier answer, without a request. With none stored the
// features stay as they are. The gate is not asked here whether a start is still wanted, so that
// is for the caller to decide.
void SDKService::updateFeaturesEnableStateAccordingToLastStart() {
  auto stored = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!stored) {
    ls.verbose("Missing last store settings");
    return;
  }
  ls.verbose("Loaded last store settings");
  startFeatures(*stored);
}

// Leaves the stored settings in place, so the features can be switched again from them. A start on
// the network is not cancelled; `onAnswer` asks the gate when its answer comes.
void SDKService::stop() {
  features_.switchOff(Feature::eventService);
  features_.switchOff(Feature::appLifecycleEvents);
  features_.switchOff(Feature::crashReporting);
  features_.switchOff(Feature::uploadTimer);
  features_.switchOff(Feature::screenTracking);
  le.verbose("Automatic screen tracking disabled");
  features_.switchOff(Feature::networkPerformance);
  features_.switchOff(Feature::locationTracking);
}

void SDKService::dumpFeaturesState() const {
  // Labels are padded to one width so the values line up. Lifecycle events, visits and the upload
  // timer are not among the lines printed.
  const auto line = [this](const char* label, Feature feature) {
    ls.debug(
        [&] { return std::string(label) + (features_.isEnabled(feature) ? "true" : "false"); });
  };
  line("Event Tracker   : ", Feature::eventService);
  line("Screen Tracker  : ", Feature::screenTracking);
  line("URL Performance : ", Feature::networkPerformance);
  line("Crash Reporting : ", Feature::crashReporting);
  line("Location Tracker: ", Feature::locationTracking);
}

// Merely queues the check: when `onAnswer` runs on the main thread, the start's callback comes
// before it.
void SDKService::checkPendingBatchEventsAfterStart() {
  // The check is copied: the main queue may run it after the service and its switches are gone.
  platform::DispatchQueue::main().async([check = features_.pendingEventsCheck] {
    if (check) check();
  });
}

}  // namespace vernalo
