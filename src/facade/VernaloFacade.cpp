/*
 * Runs the SDK's start and passes the app's events, location fixes and clearing requests to the
 * services that handle them. A start moves to the main thread, completes the configuration from
 * Info.plist, adopts the lane and sends the session start, whose result comes back to
 * onStartResult. Events are copied, checked and then given to the events port, with the app's
 * callback moved to the main thread. The configuration and the user are shared snapshots that a
 * later start replaces, so readers keep the one they took. Objects come from create, since the
 * constructor leaves lifecycle_ unset.
 */
#include "facade/VernaloFacade.hpp"

#include <cmath>
#include <locale>
#include <sstream>
#include <thread>
#include <utility>

#include <vernalo/catalogue/ScreenEvents.hpp>

#include "api/SdkSettings.hpp"
#include "appstate/VernaloForegroundWindow.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/bundle/BundleInfoReader.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/state/CurrentState.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "core/threading/Threading.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/SDKService.hpp"
#include "facade/VernaloSdk.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "model/EventJson.hpp"
#include "model/ValueJson.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/dispatch/QueueThreads.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/net/HttpHeaders.hpp"
#include "platform/net/Url.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Device.hpp"
#include "upload/BatchUploadOperation.hpp"
#include "upload/VernaloEventsInFlight.hpp"

namespace vernalo {

namespace {

constexpr double kDefaultMaximumLocationAge = 600;

std::string nowSeconds() {
  // Fractional seconds since the clock's epoch: 1500 milliseconds come out as 1.5.
  const auto now = platform::Clock::shared()->now().time_since_epoch();
  return SDKService::shortestDecimal(std::chrono::duration<double>(now).count());
}

// A number for a log line: its shortest decimal form, and "nan", "inf" or "-inf" as they are (the
// wire's "0.0" for them would hide what was read).
std::string loggedNumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return SDKService::shortestDecimal(value);
}

std::string threadDescription() {
  std::ostringstream out;
  // The thread's number as written in the C locale, not grouped by a locale the host made global.
  out.imbue(std::locale::classic());
  out << "<thread " << std::this_thread::get_id();
  const std::string label = platform::DispatchQueue::currentLabel();
  if (!label.empty()) out << ", queue " << label;
  out << ">";
  return out.str();
}

// Done before returning when called on the main thread, otherwise at some later time, so the work
// must own what it uses or hold it by value.
void onMain(std::function<void()> work) {
  if (platform::MainLoop::isMainThread()) {
    work();
  } else {
    Threading::queueInMainQueue(std::move(work));
  }
}

// The app's event callback, moved to the main thread.
VernaloEventsPort::Callback onMainCallback(Vernalo::EventCallback callback) {
  // An empty callback stays empty, so the callers' test before calling still works. Wrapped
  // anyway, it would look callable and throw std::bad_function_call when invoked.
  if (!callback) return {};
  return [callback = std::move(callback)](const std::optional<APIError>& error) {
    if (platform::MainLoop::isMainThread()) {
      callback(error);
    } else {
      // Both are copied into the block: the error is only a reference here and may be gone when
      // the main queue runs it.
      Threading::queueInMainQueue([callback, error] { callback(error); });
    }
  };
}

// An absolute http or https URL with a host.
bool isUsableBaseUrl(const std::string& text) {
  auto url = platform::Url::parse(text);
  // A relative path has no host and fails here. The scheme test ignores case, so HTTPS passes as
  // https does, while ftp is turned down.
  if (!url || !url->host() || url->host()->empty()) return false;
  return platform::equalsIgnoringCase(url->scheme(), "http") ||
         platform::equalsIgnoringCase(url->scheme(), "https");
}

}  // namespace

// ---- construction ----

VernaloFacade& VernaloFacade::shared() { return VernaloSdk::process().facade(); }

std::shared_ptr<VernaloFacade> VernaloFacade::create(Environment environment) {
  // Construction takes two steps because the lifecycle is given a reference to a finished facade,
  // and start() calls weak_from_this(), which finds nothing unless a shared_ptr already owns the
  // object.
  auto facade = std::shared_ptr<VernaloFacade>(new VernaloFacade(std::move(environment)));
  facade->lifecycle_ = std::make_shared<VernaloSdkLifecycle>(*facade);
  return facade;
}

// Defaults stand in for entries such as the gate, registry, storage and events port when the
// environment leaves them null; service has none, and start() needs one. A registry or storage
// passed in is not owned here and must outlive the facade. Members are initialised in the order
// the header declares them, so the gate, registry, storage and configuration must be declared
// before makeStopFlush_, whose default closure copies them.
VernaloFacade::VernaloFacade(Environment environment)
    : configuration_(environment.configuration ? std::move(environment.configuration)
                                               : std::make_shared<ConfigurationInForce>()),
      gate_(environment.gate ? environment.gate : VernaloSessionGate::create()),
      service_(std::move(environment.service)),
      ownRegistry_(environment.registry ? nullptr : std::make_unique<VernaloLaneRegistry>()),
      registry_(environment.registry ? environment.registry : ownRegistry_.get()),
      ownStorage_(environment.storage ? nullptr : std::make_unique<BatchStorageRouter>()),
      storage_(environment.storage ? environment.storage : ownStorage_.get()),
      events_(environment.events ? environment.events : VernaloEventsPort::refusing()),
      makeStopFlush_(
          environment.makeStopFlush
              ? std::move(environment.makeStopFlush)
              : [gate = gate_, lanes = registry_, storage = storage_,
                 configuration = configuration_,
                 inFlight = std::make_shared<VernaloEventsInFlight>(),
                 batching = std::make_shared<const BatchingConfiguration>()](std::uint64_t stop) {
                  return VernaloStopFlushRun::forStop(
                      stop, gate, *lanes, *storage, *inFlight, nullptr, {},
                      [configuration, batching] {
                        // Worked out when asked, so the limits follow the configuration in force
                        // at that time, not the one at construction.
                        return UploadLimits::of(*batching, *configuration);
                      },
                      configuration);
                }),
      renewApiTransport_(environment.renewApiTransport ? std::move(environment.renewApiTransport)
                                                       : [] {}),
      clearRequestQueues_(std::move(environment.clearRequestQueues)),
      openForegroundWindow_(std::move(environment.openForegroundWindow)),
      triggerManualUpload_(std::move(environment.triggerManualUpload)),
      batchingMetrics_(std::move(environment.batchingMetrics)),
      ports_(environment.ports.filled()),
      metrics_(environment.metrics ? std::move(environment.metrics)
                                   : std::make_shared<const NetworkingPipelineMetrics>()),
      user_(std::make_shared<const User>()) {
  if (!platform::MainLoop::isMainThread()) {
    ls.error("Vernalo.start() called on background thread: " + threadDescription());
  }
  ls.verbose([] { return "Time: " + nowSeconds() + " [init_begin]"; });
  // Gives sdkConfig() a snapshot from the outset, as start() dereferences it even when the app has
  // passed no configuration.
  configuration_->publish(ConfigurationInForce::placeholder());
  ports_.networkPerformance->useSampling(VernaloSamplingConfig{});
  // The battery facts of every state snapshot need the platform's battery monitoring.
  platform::Device::current().setBatteryMonitoringEnabled(true);
  ls.verbose([] { return "Time: " + nowSeconds() + " [init_end]"; });
}

std::shared_ptr<const SdkConfiguration> VernaloFacade::sdkConfig() const {
  return configuration_->current();
}

std::shared_ptr<const User> VernaloFacade::sdkAppUser() const {
  // The lock covers only the copy of the pointer; the user behind it is const and is replaced, not
  // changed, by a later start.
  std::lock_guard lock(userLock_);
  return user_;
}

// ---- start ----

void VernaloFacade::start(std::optional<SdkConfiguration> config, std::optional<User> user,
                          std::string trigger, StartCompletion completion) {
  // The lifecycle decides first. A start made off the main thread is put to it twice, here and
  // again when the block below re-enters start() on the main thread.
  if (!lifecycle_->admitsStart(config, user, trigger, completion)) return;
  if (!platform::MainLoop::isMainThread()) {
    ls.error("Vernalo.start() called on background thread: " + threadDescription());
    std::weak_ptr<VernaloFacade> weak = weak_from_this();
    Threading::queueInMainQueue([weak, config = std::move(config), user = std::move(user),
                                 trigger = std::move(trigger),
                                 completion = std::move(completion)]() mutable {
      if (auto self = weak.lock()) {
        self->start(std::move(config), std::move(user), std::move(trigger), std::move(completion));
      }
    });
    return;
  }
  {
    const auto inForce = sdkConfig();
    if (lifecycle_->refusesAnotherLaneOfItsOwn(config ? *config : *inForce, trigger, completion)) {
      return;
    }
  }
  // The SDK's work runs on its queues and deadlines: where the system refuses them every thread
  // (a pids limit, RLIMIT_NPROC), nothing of the start could run, and it fails at once.
  if (!platform::canRunQueuedWork(Threading::backgroundQueue())) {
    return failStartForWant(completion,
                            "Vernalo start failed: no thread can be made for the SDK's work (the "
                            "process is at its thread limit)");
  }
  lifecycle_->setFeaturesSwitchedOn(true);
  service_->updateFeaturesEnableStateAccordingToLastStart();
  service_->dumpFeaturesState();
  ls.verbose([] { return "Time: " + nowSeconds() + " [start]"; });

  if (config) {
    const LogLevel level = config->logLevel;
    configuration_->publish(std::move(*config));
    updateAllLoggerLevels(level);
  }
  if (user) {
    auto snapshot = std::make_shared<const User>(std::move(*user));
    std::lock_guard lock(userLock_);
    user_ = std::move(snapshot);
  }

  // The Info.plist fallbacks are written into a new snapshot of the configuration in force.
  if (sdkConfig()->apiKey.empty()) {
    auto key = BundleInfoReader::getValue(kInfoPlistAccessKey);
    if (!key || key->empty()) return failStartForWant(completion, "Missing App Key");
    configuration_->update([&](SdkConfiguration& c) { c.apiKey = *key; });
  }
  ls.verbose([this] {
    return sdkConfig()->apiKey.empty() ? "App Access Key: not set" : "App Access Key: set";
  });
  {
    const auto inForce = sdkConfig();
    if (!inForce->apiBaseURL || inForce->apiBaseURL->empty()) {
      auto url = BundleInfoReader::getValue(kInfoPlistApiBaseUrlKey);
      if (!url || url->empty()) return failStartForWant(completion, "Missing API Base URL");
      configuration_->update([&](SdkConfiguration& c) { c.apiBaseURL = *url; });
    }
  }
  // Taken again because the fallbacks may have published a newer snapshot. The steps below read
  // key and URL from this one, so the two belong together.
  const auto config_ = sdkConfig();
  if (!isUsableBaseUrl(*config_->apiBaseURL)) {
    return failStartForWant(completion, "Invalid API Base URL: not an absolute http or https URL");
  }

  lifecycle_->adoptLane(VernaloLane{*config_->apiBaseURL, config_->apiKey},
                        config_->apiSslCertificatePemUrl);
  Storage::set(StorageKey::apiBaseUrl, *config_->apiBaseURL);
  ls.verbose([&] { return "API Base Url: " + *config_->apiBaseURL; });

  gate_->noteConfiguration(config_->apiKey, config_->apiBaseURL);
  ports_.crash->noteCrashContext();
  renewApiTransport_();
  ports_.recording->install();

  auto& application = platform::Application::shared();
  const bool inBackground =
      trigger != VernaloSdkLifecycle::kForegroundTrigger &&
      application.applicationState() == platform::Application::State::background;
  // Stays true with no scenes at all or with unattached ones only. For two scenes, one unattached
  // and one in another state, the answer is false.
  bool beforeFirstScene = true;
  for (auto scene : application.connectedScenes()) {
    if (scene != platform::SceneActivationState::unattached) beforeFirstScene = false;
  }
  gate_->noteStartDispatched(inBackground, beforeFirstScene);

  // The result may arrive after the facade is gone. The weak pointer avoids keeping it alive for
  // that, and the completion is still called then.
  std::weak_ptr<VernaloFacade> weak = weak_from_this();
  Threading::queueInInitQueue([&] {
    ls.verbose([] { return "Time: " + nowSeconds() + " [startFun]"; });
    lifecycle_->sendSessionStart(trigger, completion, [weak, completion](SdkStartState state) {
      if (auto self = weak.lock()) {
        self->onStartResult(state, completion);
      } else {
        completeOnMain(completion, state);
      }
    });
  });
}

// Ends a start that lacks something it needs. In start() its calls come before
// noteStartDispatched(), so there is no dispatched start for the gate to close. The flag is
// cleared even if an earlier start had succeeded.
void VernaloFacade::failStartForWant(const StartCompletion& completion, const char* what) {
  isInitialized_.store(false);
  completeOnMain(completion, SdkStartState::failure);
  ls.error(what);
}

// Closes a dispatched start. The flag is settled first, then the gate is told and the completion
// goes out last, so the app's code finds isInitialized() and the gate already up to date.
void VernaloFacade::onStartResult(SdkStartState state, const StartCompletion& completion) {
  switch (state) {
    case SdkStartState::success: {
      isInitialized_.store(true);
      ls.verbose("Vernalo SDK started");
      ls.verbose([] { return "Time: " + nowSeconds() + " [SDK_did_start]"; });
      ls.verbose("isDebug mode: false");
      ls.verbose([] {
        auto bundle = platform::Bundle::main();
        return "App Bundle: " +
               (bundle ? bundle->bundleIdentifier().value_or("xxx") : std::string("xxx"));
      });
      ls.verbose([] {
        auto bundle = FrameworkBundle::bundle();
        return "SDK Bundle: " +
               (bundle ? bundle->bundleIdentifier().value_or("xxx") : std::string("xxx"));
      });
      break;
    }
    case SdkStartState::failure:
      ls.verbose([] { return "Time: " + nowSeconds() + " [SDK_did_failed_start]"; });
      isInitialized_.store(false);
      break;
    // A skipped start leaves isInitialized_ as it was, so an SDK already started still counts as
    // initialized.
    case SdkStartState::skipped:
      ls.verbose([] { return "Time: " + nowSeconds() + " [SDK_did_skip_tart]"; });
      break;
  }
  service_->dumpFeaturesState();
  gate_->onStartFinished(state);
  completeOnMain(completion, state);
}

void VernaloFacade::restart(std::string trigger, std::optional<User> user,
                            std::optional<SdkConfiguration> config) {
  lifecycle_->restart(trigger, std::move(user), std::move(config));
}

void VernaloFacade::stop(std::string trigger, StopCompletion completion) {
  lifecycle_->stop(trigger, std::move(completion));
}

// ---- events ----

void VernaloFacade::logEvent(const Event& event, EventCallback callback) {
  // Screen views feed the timing and the recording before the event is copied or checked, so an
  // event refused further down still counts as a view of its screen.
  if (const auto* view = dynamic_cast<const VernaloEventOtherScreenView*>(&event)) {
    ports_.screenTiming->trackScreenAppear(view->screenClass(), view->screenName());
    // Held weakly, so a note waiting for the main queue does not keep the recording port alive.
    std::weak_ptr<VernaloRecordingPort> recording = ports_.recording;
    onMain([recording, screenClass = view->screenClass(), screenName = view->screenName()] {
      if (auto port = recording.lock()) port->noteHostScreenView(screenClass, screenName);
    });
  }
  // Copied on the calling thread; the name and parameters handed on come from the copy, not from
  // the app's object.
  auto copy = model::snapshot(event);
  if (!copy) {
    le.error("Event refused: its parameters cannot be copied (" + copy.error().describe() + ")");
    if (auto cb = onMainCallback(std::move(callback))) {
      cb(APIError(Vernalo::kRefusedEventCode, "The event's parameters cannot be copied"));
    }
    return;
  }
  // Tested before the prefix goes on, since eventRefusal() would see the name with its prefix and
  // could not tell that the app's part was empty.
  if (event.name().empty()) {
    logPrepared("", {}, std::move(callback));  // refused there with the empty-name line
    return;
  }
  logPrepared(kEventNamePrefix + copy->name(), copy->parameters(), std::move(callback));
}

void VernaloFacade::logEvent(const std::string& name, const ParameterMap& parameters,
                             EventCallback callback) {
  // Unlike an Event's name, the name given here is passed on without kEventNamePrefix.
  const auto list = Event::parameterList(parameters);
  auto copy = model::snapshotParameters(list);
  if (!copy) {
    le.error("Event refused: its parameters cannot be copied (" + copy.error().describe() + ")");
    if (auto cb = onMainCallback(std::move(callback))) {
      cb(APIError(Vernalo::kRefusedEventCode, "The event's parameters cannot be copied"));
    }
    return;
  }
  logPrepared(name, std::move(*copy), std::move(callback));
}

// Common end of both logEvent forms. eventRefusal() judges the name as it will be passed on,
// prefix included, on the calling thread. A refused event gives its reason to the callback and
// does not reach the events port.
void VernaloFacade::logPrepared(std::string name, std::vector<EventParameter> parameters,
                                EventCallback callback) {
  auto cb = onMainCallback(std::move(callback));
  if (auto why = eventRefusal(name, parameters)) {
    // Names are the app's own and may be hostile: the line says what is wrong, not the content.
    le.error("Event refused: " + *why);
    if (cb) cb(APIError(Vernalo::kRefusedEventCode, "Event refused: " + *why));
    return;
  }
  events_->logEvent(std::move(name), std::move(parameters), std::move(cb));
}

void VernaloFacade::setDefaultEventParameters(const ParameterMap& parameters) {
  // The map is built anew from this call's parameters, not merged with names from earlier calls. A
  // null value is kept under its name as an empty Value.
  json::Json map = json::Json::object();
  for (const auto& [name, value] : parameters) {
    map[name] = value ? WireForm<Value>::toJson(*value) : WireForm<Value>::toJson(Value(""));
  }
  Storage::store(StorageKey::defaultEventParameters, map);
}

void VernaloFacade::flushBatchRequests() {
  if (triggerManualUpload_) triggerManualUpload_();
}

void VernaloFacade::clearRequestQueues() {
  if (clearRequestQueues_) clearRequestQueues_();
}

void VernaloFacade::clearHealthMessages() {
  Storage::store(StorageKey::crashLogs, json::Json::array());
}

// ---- location ----

void VernaloFacade::updateLastLocation(const LocationFix& fix) {
  const auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  // Works as an upper limit, because a larger accuracy figure means a wider error radius. With 100
  // stored, a fix of 100 passes and one of 150 is dropped. Without stored settings the 0 serves
  // only the log line, and any finite accuracy from 0 up passes.
  const double minimum = settings ? settings->locationSettings.minimumHorizontalAccuracy : 0;
  // A negative (or unreadable) accuracy is the platform's mark of an invalid fix.
  const bool invalid = !std::isfinite(fix.horizontalAccuracy) || fix.horizontalAccuracy < 0;
  if (invalid || (settings && fix.horizontalAccuracy > minimum)) {
    ll.warning([&] {
      return "Location horizontal (" + loggedNumber(fix.horizontalAccuracy) +
             " accuracy is lower than expected (" + SDKService::shortestDecimal(minimum) +
             ". Location will not be updated.";
    });
    return;
  }
  const double limit =
      settings ? settings->locationSettings.maximumLocationAge : kDefaultMaximumLocationAge;
  const double age =
      std::chrono::duration<double>(platform::Clock::shared()->now() - fix.timestamp).count();
  // Written as a negated comparison so that a NaN on either side is refused too. With the default
  // limit, an age of 600 seconds passes and 601 does not; a timestamp in the future gives a
  // negative age and passes.
  if (!(age <= limit)) {
    ll.warning("Location is older than expected. Location will not be updated.");
    return;
  }
  Location location;
  location.latitude = fix.latitude;
  location.longitude = fix.longitude;
  location.altitude = fix.altitude;
  location.horizontalAccuracy = fix.horizontalAccuracy;
  location.verticalAccuracy = fix.verticalAccuracy;
  location.speed = fix.speed;
  location.course = fix.course;
  location.acquiredAt = DateFormatterEx::iso8601WithMilliSecondsFormatter().string(fix.timestamp);
  Storage::set(StorageKey::lastKnownLocation, location);
  ports_.location->report(fix);
}

// ---- screen recording, stored data ----

void VernaloFacade::requestScreenRecordingCapture() {
  // The block shares ownership of the port, so a capture asked for off the main thread still finds
  // it alive when it runs.
  onMain([recording = ports_.recording] { recording->requestCapture(); });
}

void VernaloFacade::clearStoredData() {
  ports_.crash->clearReports();
  ports_.recording->purgeStoredData();
  // What the stores' writes cut off by a kill left under hidden temporary names (the secure
  // store's secrets among them) goes too; the stored values stay.
  KeychainWrapper::shared().sweepInterruptedWrites();
  (void)Storage::storage()->sweepInterruptedWrites();
  (void)platform::UserDefaults::standard()->sweepInterruptedWrites();
}

// ---- metrics ----

json::Json VernaloFacade::completeBatchingMetrics() {
  // Without a metrics source the answer is an empty object, not null.
  return batchingMetrics_ ? batchingMetrics_() : json::Json::object();
}

json::Json VernaloFacade::networkingPipelineMetrics() { return metrics_->snapshot(); }

}  // namespace vernalo
