#include "facade/VernaloSdkLifecycle.hpp"

#include <utility>

#include "core/bundle/BundleInfoReader.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "core/threading/Threading.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/SDKService.hpp"
#include "facade/VernaloFacade.hpp"
#include "facade/VernaloLifecyclePorts.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "json/Utf8.hpp"
#include "pipeline/PemLoader.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/dispatch/QueueThreads.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace vernalo {

namespace {

// The marker file holds one URL; anything larger is not one.
constexpr std::uint64_t kMaxLegacyEndpointBytes = 64 * 1024;

}  // namespace

void completeOnMain(const std::function<void(SdkStartState)>& completion, SdkStartState state) {
  if (!completion) return;
  if (platform::MainLoop::isMainThread()) {
    completion(state);
  } else {
    Threading::queueInMainQueue([completion, state] { completion(state); });
  }
}

VernaloSdkLifecycle::VernaloSdkLifecycle(VernaloFacade& facade) : facade_(facade) {}

bool VernaloSdkLifecycle::isFrameworkTrigger(const std::string& trigger) {
  return trigger == kAuthRefreshTrigger || trigger == kForegroundTrigger;
}

// ---- admission ----

bool VernaloSdkLifecycle::admitsStart(const std::optional<SdkConfiguration>& config,
                                      const std::optional<User>& user, const std::string& trigger,
                                      const StartCompletion& completion) {
  if (isFrameworkTrigger(trigger)) return !refusesStartAfterStop(completion);
  if (stopIsRunning_.load()) {
    StartAwaitingStop held{config, user, trigger, completion, 0};
    if (platform::MainLoop::isMainThread()) {
      holdStart(std::move(held));
    } else {
      // The stop count is read when the holding runs on the main thread, not now.
      std::weak_ptr<VernaloSdkLifecycle> weak = weak_from_this();
      Threading::queueInMainQueue([weak, held = std::move(held)]() mutable {
        if (auto self = weak.lock()) self->holdStart(std::move(held));
      });
    }
    return false;
  }
  facade_.gate().noteStartRequested();
  facade_.openForegroundWindow();
  return true;
}

void VernaloSdkLifecycle::holdStart(StartAwaitingStop start) {
  start.stops = facade_.gate().stopCount();
  waitForTheStop(std::move(start));
}

void VernaloSdkLifecycle::waitForTheStop(StartAwaitingStop start) {
  if (!runningStop_) {
    // The stop ended between the check of stopIsRunning and now.
    facade_.start(std::move(start.config), std::move(start.user), std::move(start.trigger),
                  std::move(start.completion));
    return;
  }
  startsAwaitingStop_.push_back(std::move(start));
}

bool VernaloSdkLifecycle::refusesStartAfterStop(const StartCompletion& completion) {
  if (facade_.gate().startRequested()) return false;
  ls.info("Session start by the SDK refused: the app has not asked for a start");
  completeOnMain(completion, SdkStartState::failure);
  return true;
}

bool VernaloSdkLifecycle::refusesAnotherLaneOfItsOwn(const SdkConfiguration& config,
                                                     const std::string& trigger,
                                                     const StartCompletion& completion) {
  if (!isFrameworkTrigger(trigger) || !activeLane_) return false;
  const auto endpoint = resolvedEndpoint(config);
  if (!endpoint) return false;
  std::string appKey = config.apiKey;
  if (appKey.empty()) appKey = BundleInfoReader::getValue(kInfoPlistAccessKey).value_or("");
  if (*endpoint == activeLane_->endpoint && appKey == activeLane_->appKey) return false;
  ls.info("Session start by the SDK refused: it carries another lane than the active one");
  completeOnMain(completion, SdkStartState::failure);
  return true;
}

std::optional<std::string> VernaloSdkLifecycle::resolvedEndpoint(const SdkConfiguration& config) {
  if (config.apiBaseURL && !config.apiBaseURL->empty()) return config.apiBaseURL;
  auto fromBundle = BundleInfoReader::getValue(kInfoPlistApiBaseUrlKey);
  if (fromBundle && !fromBundle->empty()) return fromBundle;
  return std::nullopt;
}

// ---- lanes ----

void VernaloSdkLifecycle::adoptLane(const VernaloLane& lane,
                                    const std::optional<std::string>& pemUrl) {
  if (!activeLane_) {
    adoptLegacyQueues(lane);
    // The old lanes' passes read the old-lane list soon: it is read and decoded off the main
    // thread, which only needs the current lane now.
    std::weak_ptr<VernaloSdkLifecycle> weak = weak_from_this();
    Threading::backgroundQueue().async([weak] {
      if (auto self = weak.lock()) self->facade_.registry().preloadOldLanes();
    });
  }
  std::optional<std::string> pin;
  if (pemUrl) {
    // An unreadable URL, a text that is not PEM or a PEM that is no certificate gives the empty
    // pin, which a lane's transport treats apart from no pin at all.
    auto der = PemLoader::loadCertificateDer(*pemUrl);
    pin = der ? std::move(*der) : std::string();
  }
  auto& registry = facade_.registry();
  if (registry.currentLane() == lane) {
    registry.adopt(lane, pin);
  } else {
    if (activeLane_) facade_.ports().recording->stopAndUninstall();
    registry.adopt(lane, pin);
    facade_.service().clearInitializing();
  }
  activeLane_ = lane;
}

void VernaloSdkLifecycle::adoptLegacyQueues(const VernaloLane& configured) {
  const auto folder = VernaloEventQueueEndpoint::queueDirectory();
  std::optional<std::string> legacyEndpoint;
  auto marker = platform::FileSystem::shared()->readFile(folder / kLegacyEndpointFile,
                                                         kMaxLegacyEndpointBytes);
  if (marker && json::isValidUtf8(*marker)) legacyEndpoint = std::move(*marker);
  if (!legacyEndpoint) {
    if (auto current = facade_.registry().currentLane()) {
      legacyEndpoint = current->endpoint;
    } else if (auto stored = Storage::get<std::string>(StorageKey::apiBaseUrl);
               stored && !stored->empty()) {
      legacyEndpoint = std::move(*stored);
    } else {
      legacyEndpoint = configured.endpoint;
    }
  }
  const VernaloLane legacy{*legacyEndpoint, configured.appKey};
  // Queued behind the store's first read of its backlog, which the start must not wait for; the
  // marker goes once the records it names have their lane.
  std::weak_ptr<VernaloSdkLifecycle> weak = weak_from_this();
  facade_.storage().adoptLegacyEventsLater(
      legacy.id(), [weak, legacy, configured, folder](std::int64_t moved) {
        auto self = weak.lock();
        if (!self) return;
        if (moved > 0 && legacy.endpoint != configured.endpoint) {
          self->facade_.registry().ensureOldLane(legacy, configured);
        }
        VernaloEventQueueEndpoint::remove(folder);
      });
}

// ---- the session start ----

void VernaloSdkLifecycle::sendSessionStart(const std::string& trigger,
                                           const StartCompletion& completion,
                                           std::function<void(SdkStartState)> callback) {
  auto& registry = facade_.registry();
  const std::optional<std::string> laneAtSending = registry.currentLaneId();
  const auto config = facade_.sdkConfig();
  const auto user = facade_.sdkAppUser();
  facade_.service().start(
      *config, user ? std::optional<User>(*user) : std::nullopt, trigger,
      [&registry, laneAtSending, completion, callback = std::move(callback)](SdkStartState state) {
        if (registry.currentLaneId() == laneAtSending) {
          callback(state);
        } else {
          completeOnMain(completion, SdkStartState::failure);
        }
      });
}

// ---- restart ----

void VernaloSdkLifecycle::restart(const std::string& trigger, std::optional<User> user,
                                  std::optional<SdkConfiguration> config) {
  std::shared_ptr<VernaloEventsPort> events = facade_.eventsPort();
  events->takeRestartHold();
  auto release = [events](SdkStartState) { events->releaseRestartHold(); };
  if (!facade_.isInitialized() && !featuresSwitchedOn_.load() && !stopIsRunning_.load()) {
    facade_.start(std::move(config), std::move(user), trigger, release);
    return;
  }
  std::weak_ptr<VernaloSdkLifecycle> weak = weak_from_this();
  stop(kRestartStopTrigger, [weak, events, release, trigger, user = std::move(user),
                             config = std::move(config)]() mutable {
    auto self = weak.lock();
    if (!self) {
      events->releaseRestartHold();
      return;
    }
    self->facade_.start(std::move(config), std::move(user), trigger, release);
  });
}

// ---- stop ----

void VernaloSdkLifecycle::stop(const std::string& trigger, StopCompletion completion) {
  if (!platform::MainLoop::isMainThread()) {
    // Events are refused at once; the stop itself runs on the main thread.
    facade_.events().refuseEvents();
    std::weak_ptr<VernaloSdkLifecycle> weak = weak_from_this();
    Threading::queueInMainQueue([weak, trigger, completion = std::move(completion)]() mutable {
      if (auto self = weak.lock()) {
        self->stop(trigger, std::move(completion));
      } else if (completion) {
        completion();
      }
    });
    return;
  }
  auto& gate = facade_.gate();
  if (runningStop_) {
    gate.noteStopRequested();
    runningStop_->join(std::move(completion));
    return;
  }
  const std::uint64_t stopNumber = gate.noteStopRequested();
  // Recording is uninstalled by every stop, the early one included: whatever installed it (a start
  // that failed afterwards, say) must not leave it recording after the host asked to stop. With
  // nothing installed this does nothing.
  facade_.ports().recording->stopAndUninstall();
  if (!facade_.isInitialized() && !featuresSwitchedOn_.load()) {
    ls.warning("SDK did not initialize yet");
    gate.closeStopWindow(stopNumber);
    if (completion) Threading::queueInMainQueue(std::move(completion));
    return;
  }
  featuresSwitchedOn_.store(false);
  facade_.service().stop();
  if (!platform::canRunQueuedWork(Threading::backgroundQueue())) {
    // The flush runs on the SDK's queues and within a deadline: with no thread for them (the
    // process at its thread limit) it could not run, so the stop completes now and what is queued
    // stays on disk for the next start.
    ls.error(
        "Stop: no thread can be made for the flush (the process is at its thread limit); what is "
        "queued stays for the next start");
    gate.closeStopWindow(stopNumber);
    if (completion) Threading::queueInMainQueue(std::move(completion));
    return;
  }
  auto flush = facade_.makeStopFlush(stopNumber);
  runningStop_ = flush;
  stopIsRunning_.store(true);
  flush->join(std::move(completion));
  std::weak_ptr<VernaloSdkLifecycle> weak = weak_from_this();
  std::weak_ptr<VernaloStopFlushRun> weakFlush = flush;
  flush->run([weak, weakFlush] {
    auto self = weak.lock();
    auto reported = weakFlush.lock();
    if (self && reported) self->onStopReported(reported);
  });
}

void VernaloSdkLifecycle::onStopReported(const std::shared_ptr<VernaloStopFlushRun>& flush) {
  if (runningStop_ != flush) return;  // a report of a flush that is no longer the running one
  runningStop_.reset();
  stopIsRunning_.store(false);
  settleStartsAfterTheStop(std::exchange(startsAwaitingStop_, {}));
}

void VernaloSdkLifecycle::settleStartsAfterTheStop(std::vector<StartAwaitingStop> starts) {
  if (starts.empty()) return;
  const std::uint64_t stops = facade_.gate().stopCount();
  for (auto& start : starts) {
    if (start.stops == stops) {
      facade_.start(std::move(start.config), std::move(start.user), std::move(start.trigger),
                    std::move(start.completion));
    } else {
      ls.info("A start asked before a later stop does not run");
      if (start.completion) start.completion(SdkStartState::failure);
    }
  }
}

}  // namespace vernalo
