#include "facade/VernaloSdk.hpp"

#include <memory>
#include <optional>
#include <string>

#include "appstate/PermissionCheckService.hpp"
#include "appstate/PushNotificationTokenManager.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "appstate/VernaloForegroundWindow.hpp"
#include "client/APIClient.hpp"
#include "client/CommonAnswerFields.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/network/HostFacts.hpp"
#include "core/network/NetworkMonitor.hpp"
#include "events/lanes/LaneRefresherPort.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/EventService.hpp"
#include "facade/MonitorPorts.hpp"
#include "facade/RecordingWiring.hpp"
#include "facade/SDKService.hpp"
#include "facade/ScreenTimingPort.hpp"
#include "facade/VernaloFacade.hpp"
#include "facade/VernaloLaneRefresher.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "monitors/crash/CrashReporter.hpp"
#include "monitors/location/LocationFeatures.hpp"
#include "monitors/location/LocationService.hpp"
#include "monitors/location/LocationTracker.hpp"
#include "monitors/netperf/NetworkPerformanceFeature.hpp"
#include "monitors/netperf/NetworkPerformanceMonitor.hpp"
#include "monitors/screens/ScreenEventSink.hpp"
#include "monitors/screens/ScreenTracker.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/OfflineMode.hpp"
#include "pipeline/SessionStarts.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "upload/BatchUploadCoordinator.hpp"
#include "upload/BatchUploadOperation.hpp"
#include "upload/VernaloEventsInFlight.hpp"
#include "upload/VernaloLaneTransports.hpp"
#include "upload/VernaloOldLanePasses.hpp"

namespace vernalo {
namespace {

FeatureSwitch locationSwitch(const LocationFeatureSwitch& s) {
  return FeatureSwitch{s.on, s.off, s.isEnabled};
}

// The screen trackers' events go out through the facade's logEvent, without a callback. The facade
// is held weakly, as in every other binding of this file.
class FacadeScreenEvents final : public ScreenEventSink {
 public:
  explicit FacadeScreenEvents(std::weak_ptr<VernaloFacade> facade) : facade_(std::move(facade)) {}
  void log(const Event& event) override {
    if (auto facade = facade_.lock()) facade->logEvent(event, {});
  }

 private:
  const std::weak_ptr<VernaloFacade> facade_;
};

// The session gate's starts: the facade's start with the configuration and user in force, and the
// start service's own question. Weak: both hold the gate.
class GateStarts final : public SessionStarts {
 public:
  GateStarts(std::weak_ptr<VernaloFacade> facade, std::weak_ptr<SDKService> service)
      : facade_(std::move(facade)), service_(std::move(service)) {}

  void start(const std::string& trigger, std::function<void(SdkStartState)> completion) override {
    if (auto facade = facade_.lock()) {
      facade->start(std::nullopt, std::nullopt, trigger, std::move(completion));
    }
  }
  bool isInitializing() override {
    auto service = service_.lock();
    return service && service->isInitializing();
  }

 private:
  const std::weak_ptr<VernaloFacade> facade_;
  const std::weak_ptr<SDKService> service_;
};

// The process's foreground window as the client's parking and start answers and the lane
// refresher ask it.
class ForegroundWindowOf final : public ForegroundWindowPort {
 public:
  explicit ForegroundWindowOf(std::shared_ptr<VernaloForegroundWindow> window)
      : window_(std::move(window)) {}
  bool park(const std::optional<std::string>& payload, Interceptor::Resume resume,
            Interceptor::Keep keep) override {
    return window_->park(payload, std::move(resume), std::move(keep));
  }
  void close(const std::optional<std::string>& answer,
             const std::optional<std::string>& lane) override {
    window_->close(answer, lane);
  }
  bool mayFillAnswered() const override { return window_->mayAnswerMembers(); }
  ForegroundWindowMembership::Value membership(const std::string& stateId) override {
    return window_->membership(stateId);
  }

 private:
  const std::shared_ptr<VernaloForegroundWindow> window_;
};

// The process's foreground window: it opens on the app's return only while the app asked for a
// start (`gate`) and settles the event queue `storage`.
std::shared_ptr<VernaloForegroundWindow> processWindow(
    const std::shared_ptr<VernaloSessionGate>& gate, BatchStorageProtocol& storage) {
  VernaloForegroundWindow::Callbacks callbacks;
  callbacks.sdkIsStarted = [gate] { return gate->startRequested(); };
  callbacks.settleQueue = [&storage](std::uint64_t number,
                                     const std::optional<std::string>& sessionId,
                                     const std::optional<std::string>& lane) {
    // Queued in order with the store's other work; the window's close does not wait for the disk.
    storage.settleForegroundWindowLater(number, sessionId, lane);
  };
  return VernaloForegroundWindow::create(std::move(callbacks));
}

// The process's state snapshots, each with location refresh running `location`'s freshness check
// first, reading `permissions` and `tracking` and joining `window`.
std::shared_ptr<StateDiscoveryService> processStates(LocationService& location,
                                                     PermissionCheckService& permissions,
                                                     std::shared_ptr<const TrackingFacts> tracking,
                                                     VernaloForegroundWindow& window) {
  StateDiscoveryService::Sources sources;
  sources.permissions = &permissions;
  sources.tracking = std::move(tracking);
  sources.window = &window;
  sources.checkLocationFreshness = LocationFeatures::freshnessCheck(location);
  return StateDiscoveryService::create(std::move(sources));
}

// The lane refresher as the authorisation stage and the old-lane passes ask it.
class LaneRefresherOf final : public LaneRefresherPort {
 public:
  explicit LaneRefresherOf(std::shared_ptr<VernaloLaneRefresher> refresher)
      : refresher_(std::move(refresher)) {}
  void refresh(Refresh ask, std::function<void(bool)> done) override {
    refresher_->refresh(VernaloLane{std::move(ask.endpoint), std::move(ask.appKey)}, ask.sessionId,
                        ask.staleToken, ask.stop, std::move(done));
  }

 private:
  const std::shared_ptr<VernaloLaneRefresher> refresher_;
};

std::shared_ptr<VernaloLaneRefresher> processLaneRefresher(
    const std::shared_ptr<const ConfigurationInForce>& configuration, VernaloLaneRegistry& lanes,
    BatchStorageProtocol& storage, const UploadClientHooks& client,
    const SessionIdWrites& sessionIds, std::shared_ptr<VernaloSessionGate> gate,
    std::shared_ptr<ForegroundWindowPort> window, std::function<bool()> isOffline,
    std::function<std::shared_ptr<SDKService>()> makeService, VernaloLaneRefresher::AppUser appUser,
    std::shared_ptr<VernaloLaneTransports> transports) {
  VernaloLaneRefresher::Environment environment;
  environment.lanes = &lanes;
  environment.storage = &storage;
  environment.gate = std::move(gate);
  environment.isOffline = std::move(isOffline);
  environment.configuration = configuration;
  environment.window = std::move(window);
  environment.client = &client;
  environment.sessionIds = &sessionIds;
  environment.transports = std::move(transports);
  environment.makeBody =
      VernaloLaneRefresher::defaultBody(std::move(makeService), configuration, std::move(appUser));
  return VernaloLaneRefresher::create(std::move(environment));
}

// The process's client: it reads `offline`, queues and keeps in `storage` (an unstamped request
// under the current lane of `lanes`), parks in `window`, refreshes lanes through `refresher`, tells
// the uploads of each queued event (`eventAdded`), asks them for a drain after a network recovery
// (`drain`) with the token of `tokens`, applies its answers' common fields through `answers` and
// counts in `metrics`.
std::shared_ptr<TokenAwareAPIClient> processClient(
    std::shared_ptr<const ConfigurationInForce> configuration, OfflineModeManaging& offline,
    VernaloLaneRegistry& lanes, BatchStorageProtocol& storage,
    std::shared_ptr<VernaloSessionGate> gate, std::shared_ptr<ForegroundWindowPort> window,
    std::shared_ptr<LaneRefresherPort> refresher,
    std::function<void(const BatchableEvent&)> eventAdded, std::function<void()> drain,
    std::shared_ptr<const CommonAnswerFields> answers,
    std::shared_ptr<const TokenStoreProtocol> tokens,
    std::shared_ptr<NetworkingPipelineMetrics> metrics) {
  TokenAwareAPIClient::Environment environment;
  environment.offline = &offline;
  environment.configuration = std::move(configuration);
  environment.gate = std::move(gate);
  environment.storage = &storage;
  environment.kept = std::make_shared<EventQueueKeptRequests>(lanes, storage);
  environment.window = std::move(window);
  environment.refresher = std::move(refresher);
  environment.eventAdded = std::move(eventAdded);
  environment.drain = std::move(drain);
  environment.answers = std::move(answers);
  environment.tokens = std::move(tokens);
  environment.metrics = std::move(metrics);
  return TokenAwareAPIClient::create(std::move(environment));
}

}  // namespace

VernaloSdk::VernaloSdk()
    // The session gate, over the stored token and the lanes side of the event queue, before
    // everything that sends or asks for the session.
    : configuration_(std::make_shared<ConfigurationInForce>()),
      batching_(std::make_unique<BatchingConfiguration>()),
      metrics_(std::make_shared<NetworkingPipelineMetrics>()),
      offline_(std::make_unique<OfflineModeRouter>()),
      // Each session-id write tells screen recording (made below) and the crash context (the
      // writers sit below the root). Asked only once the root is made (nothing writes a session id
      // while it is made).
      sessionIds_(SessionIdWrites::Listeners{[this](const std::optional<std::string>& sessionId) {
                                               recording_->noteHostSessionIdWrite(sessionId);
                                             },
                                             [this] { crashReporter_->noteCrashContext(); }}),
      lanes_(std::make_unique<VernaloLaneRegistry>(sessionIds_)),
      laneTransports_(std::make_shared<VernaloLaneTransports>(metrics_)),
      eventsInFlight_(std::make_unique<VernaloEventsInFlight>()),
      // Reaching its bound, the road lets the queue stop holding records at its cap.
      road_(std::make_unique<EventRoadBound>(EventRoadBound::kDefaultBytes,
                                             [this] { storage_->reconsiderHold(); })),
      // Cycle event queue <-> foreground window: the store asks the window where a record's window
      // stands. It tells the pipeline metrics of the records it drops. It is made on its first
      // operation, which comes after the window is made (the constructor's body at the earliest).
      // Records waiting at its byte cap ask the coordinator for an upload. Its records live as long
      // as the batching limits say at each record's making.
      storage_(std::make_unique<BatchStorageRouter>(
          [this] {
            return BatchEventStorage::create(
                BatchStorageConfiguration{}, platform::Sandbox::caches(),
                {window_->membershipQuery(), metrics_->eventQueueDrops(),
                 [this] { coordinator().measureSoon(); }});
          },
          *batching_)),
      tokens_(std::make_shared<DefaultTokenStore>()),
      gate_(VernaloSessionGate::create(tokens_, std::make_shared<EventQueueLaneRegistry>(*lanes_),
                                       nullptr, metrics_)),
      // Cycle event queue <-> foreground window: the window settles its states in the queue and
      // answers the queue's and the window stage's membership questions; the coordinator notes the
      // background in it.
      window_(processWindow(gate_, *storage_)),
      windowPort_(std::make_shared<ForegroundWindowOf>(window_)),
      // Cycle API client <-> screen recording: an answer's settings reach the recording integration
      // (made below, before anything sends).
      answers_(std::make_shared<const CommonAnswerFields>(
          [this](const std::optional<json::Json>& settings, std::optional<std::uint64_t> epoch) {
            recording_->noteConfigResponseArrived(settings, epoch);
          },
          sessionIds_)),
      // Cycle API client <-> uploads: the current lane's uploads, report sends and refreshes
      // outside a stop travel on the client's own transport, and a delivered bundle's common answer
      // fields are applied the way the client applies its own answers'. Asked only once the root is
      // made (nothing sends while it is made), so the client below is in place.
      uploadClient_{
          [this] { return client_->transport(); },
          [this](const std::string& body, std::uint64_t epoch) { answers_->apply(body, epoch); }},
      // Cycle pipeline <-> lane refresher: the authorisation stage and the old-lane passes refresh
      // an old lane's session through it; it sends on its own pipeline. Its start requests are
      // assembled by a start service of its own, which sends nothing, with the facade's app user.
      laneRefresher_(processLaneRefresher(
          configuration_, *lanes_, *storage_, uploadClient_, sessionIds_, gate_, windowPort_,
          offlineCheck(), [this] { return startAssembler(); },
          [this]() -> std::optional<User> {
            auto user = facade_ ? facade_->sdkAppUser() : nullptr;
            if (!user) return std::nullopt;
            return *user;
          },
          laneTransports_)),
      refresher_(std::make_shared<LaneRefresherOf>(laneRefresher_)),
      // Cycle API client <-> uploads: the batching stage's word of each queued event and the
      // client's drain after a network recovery.
      client_(processClient(
          configuration_, *offline_, *lanes_, *storage_, gate_, windowPort_, refresher_,
          [this](const BatchableEvent& event) { coordinator().eventStored(event); },
          [this] { coordinator().scheduleJitteredDrain(); }, answers_, tokens_, metrics_)),
      api_(std::make_shared<APIClient>(client_)),
      locationService_(std::make_unique<LocationService>()),
      permissions_(PermissionCheckService::forPlatform()),
      tracking_(std::make_shared<TrackingFacts>()),
      states_(processStates(*locationService_, *permissions_, tracking_, *window_)),
      crashStorage_(std::make_unique<CrashReporterStorage>()),
      crashReporter_(CrashReporter::create(*crashStorage_, {nullptr,
                                                            {},
                                                            client_.get(),
                                                            gate_,
                                                            offlineCheck(),
                                                            configuration_,
                                                            states_,
                                                            lanes_.get(),
                                                            &uploadClient_,
                                                            storage_.get(),
                                                            laneTransports_})),
      networkMonitor_(std::make_unique<NetworkMonitor>()),
      // On the main thread, as the platform wants its location managers made.
      locationTracker_(LocationTracker::create(*locationService_, *api_, *states_)),
      networkPerformance_(NetworkPerformanceMonitor::create()),
      recordingHooks_(platform::MethodHooks::shared()) {
  // Cycle location service <-> tracker: the tracker ends the service's requests.
  locationService_->setTracker(locationTracker_.get());

  // ---- the start service, over the switches bound below ----
  SDKService::Environment serviceEnvironment;
  serviceEnvironment.gate = gate_;
  serviceEnvironment.facts = StartFactsSource::platform(states_, permissions_);
  serviceEnvironment.checkLocationFreshness = LocationFeatures::freshnessCheck(*locationService_);
  serviceEnvironment.features = &features_;
  serviceEnvironment.network = SDKService::readingsOf(*networkMonitor_);
  serviceEnvironment.configuration = configuration_;
  serviceEnvironment.sessionIds = &sessionIds_;
  serviceEnvironment.tracking = tracking_;
  serviceEnvironment.batching = batching_.get();
  service_ = SDKService::create(*api_, std::move(serviceEnvironment));

  // ---- screen recording: the integration over the root's services and recording utilities,
  // before the facade ----
  recording_ = std::make_unique<VernaloRecordingWiring>(
      VernaloRecordingWiring::Root{*lanes_, gate_, refresher_, *offline_, configuration_, *states_,
                                   recordingHooks_, recordingPublisherSlots_, windowRegistry_,
                                   recordingIds_, signposts_, *answers_, laneTransports_});

  // ---- the facade, over the process's objects ----
  VernaloFacade::Environment environment;
  environment.configuration = configuration_;
  environment.gate = gate_;
  environment.service = service_;
  environment.registry = lanes_.get();
  environment.storage = storage_.get();
  environment.events = VernaloEventsPort::of([this]() -> EventService& { return events(); });
  environment.renewApiTransport = [client = client_] { client->renewTransport(); };
  environment.clearRequestQueues = [api = api_] { api->clearRequestQueues(); };
  environment.openForegroundWindow = [window = window_] { window->open(); };
  // A flush covers every event logged before it: the upload starts once those events ahead of it
  // on the road are in the queue (on the thread that answers the last of them), never waited for
  // by the caller.
  environment.triggerManualUpload = [this] {
    road_->afterEventsAhead([this] { coordinator().flush(); });
  };
  environment.batchingMetrics = [this] { return coordinator().getCompleteBatchingMetrics(); };
  // A stop's flush sends each lane's stored crash reports before its events, and drains each
  // lane's screen recordings. Like a flush, it covers every event logged before it: it walks the
  // lanes once those are answered (within its bound), and its completion runs after their
  // callbacks, so a host that ends there loses none of them.
  environment.makeStopFlush = [this, recordings = recording_->integration()](std::uint64_t stop) {
    return VernaloStopFlushRun::forStop(
        stop, gate_, *lanes_, *storage_, *eventsInFlight_, crashReporter_, offlineCheck(),
        uploadLimits(), configuration_, recordings, &uploadClient_, laneTransports_,
        [this](std::function<void()> then) { road_->afterEventsAhead(std::move(then)); });
  };
  // The monitors and the screen timing as the facade's services (the crash reporter and the
  // location tracker made above, network performance and the screen trackers on first use) and
  // screen recording's integration.
  environment.ports.crash = std::make_shared<CrashReporterPort>(*crashReporter_);
  environment.ports.location = std::make_shared<LocationTrackerPort>(*locationTracker_);
  environment.ports.screenTiming = std::make_shared<ScreenTimingPort>(
      [this]() -> ScreenTimeTracker& { return screenTracker().screenTimeTracker(); });
  environment.ports.networkPerformance =
      std::make_shared<NetworkPerformanceMonitorPort>(*networkPerformance_);
  environment.ports.recording = recording_->facadePort();
  environment.metrics = metrics_;
  facade_ = VernaloFacade::create(std::move(environment));
  std::weak_ptr<VernaloFacade> facade = facade_;

  // ---- the lanes side of the event queue, before the first request ----
  // A burst that fills the queue while the network is up waits for the uploads instead of
  // evicting, as long as what waits does not fill the event road's memory bound; offline, with the
  // road full of records waiting for the uploads, or while a stop holds every upload but its own
  // flush (which starts only once those records are answered), the cap evicts as it always did.
  storage_->setHoldAtCapWhile(
      [&offline = *offline_, &road = *road_, &storage = *storage_, &gate = *gate_] {
        return !offline.isOffline() && !offline.isCaptivePortalSuspected() &&
               !gate.isHeldByStop() && road.mayHoldAtCap(storage.recordsWaitingForCommit());
      });

  // ---- screen recording hears the foreground window from here on ----
  recording_->bindReports(*window_);

  // ---- the event service's switches ----
  EventService::bindFeatureSwitches(features_, [this]() -> EventService& { return events(); });

  // ---- uploads ----
  // The check for waiting events, each time the session gate newly opens and after a start.
  gate_->bindPendingEventsCheck([this] { coordinator().checkPendingEventsAfterStartup(); });
  features_.pendingEventsCheck = [this] { coordinator().checkPendingEventsAfterStartup(); };
  features_[Feature::uploadTimer] = {[this] { coordinator().restartUploadTimerIfNeeded(); },
                                     [this] { coordinator().stopAutomaticUploads(); },
                                     [this] { return coordinator().isUploadTimerRunning(); }};

  // ---- monitors: crash reporting, location, network performance ----
  CrashReporter& reporter = *crashReporter_;
  features_[Feature::crashReporting] = {[&reporter] { reporter.start(); },
                                        [&reporter] { reporter.stop(); },
                                        [&reporter] { return reporter.isEnabled(); }};
  features_.crashReports = [&reporter](const std::string& laneId) {
    reporter.sendStoredReportsOfLane(laneId);
  };

  features_[Feature::locationTracking] =
      locationSwitch(LocationFeatures::locationTracking(*locationService_));
  features_[Feature::visits] = locationSwitch(LocationFeatures::visits(*locationTracker_));

  NetworkPerformanceFeature::bind(features_, Feature::networkPerformance, *networkPerformance_);
  networkPerformance_->metricsCollector().setClient(api_, states_);

  // ---- screens ----
  // Cycle facade <-> screens: the trackers' events go out through the facade; its screen views
  // feed the screen timing. The trackers are made on first use (the first start that switches
  // screen tracking on, or the first screen view logged).
  screenEvents_ = std::make_shared<FacadeScreenEvents>(facade);
  features_[Feature::screenTracking] = {
      [this] { screenTracker().enableScreenTracking(); },
      // The start service writes the "disabled" line itself. Nothing to switch off before the
      // tracker is made.
      [this] {
        if (screensAreMade_.load()) {
          screenTracker().disableScreenTracking(ScreenTracker::DisableLine::omitted);
        }
      },
      [this] { return screensAreMade_.load() && screenTracker().isEnabled(); }};

  // ---- cycle session gate <-> start service: the gate's own starts go through the facade, and
  // it asks the start service whether a start is under way ----
  gate_->bindStarts(std::make_shared<GateStarts>(facade_, service_));

  // ---- the push token's capture ----
  (void)PushNotificationTokenManager::shared();
}

OfflineModeManaging& VernaloSdk::offline() const { return *offline_; }

std::function<bool()> VernaloSdk::offlineCheck() const {
  // The root and its reading live for the process.
  return [&offline = *offline_] { return offline.isOffline(); };
}

std::function<UploadLimits()> VernaloSdk::uploadLimits() const {
  // The root, its batching limits and its configuration live for the process.
  return [&batching = *batching_, &configuration = *configuration_] {
    return UploadLimits::of(batching, configuration);
  };
}

std::shared_ptr<SDKService> VernaloSdk::startAssembler() {
  SDKService::Environment environment;
  environment.gate = gate_;
  environment.configuration = configuration_;
  environment.facts = StartFactsSource::platform(states_, permissions_);
  environment.checkLocationFreshness = LocationFeatures::freshnessCheck(*locationService_);
  environment.sessionIds = &sessionIds_;
  environment.tracking = tracking_;
  environment.batching = batching_.get();
  return SDKService::create(*api_, std::move(environment));
}

EventService& VernaloSdk::events() {
  std::call_once(eventsMade_, [this] {
    EventService::Environment environment;
    environment.road = road_.get();
    events_ = EventService::create(*api_, *states_, environment);
  });
  return *events_;
}

ScreenTracker& VernaloSdk::screenTracker() {
  std::call_once(screensMade_, [this] {
    screenTimeTracker_ = ScreenTimeTracker::create(*screenEvents_);
    screenTracker_ = std::make_unique<ScreenTracker>(*screenTimeTracker_, *screenEvents_);
    screensAreMade_.store(true);
  });
  return *screenTracker_;
}

BatchUploadCoordinator& VernaloSdk::coordinator() {
  std::call_once(coordinatorMade_, [this] {
    // An old lane whose screen recordings are still stored is not retired.
    oldLanePasses_ = VernaloOldLanePasses::create(
        gate_, *lanes_, *storage_, *eventsInFlight_, *crashReporter_, *refresher_, offlineCheck(),
        uploadLimits(), configuration_, recording_->integration(), &uploadClient_, laneTransports_);
    BatchUploadCoordinator::Dependencies dependencies;
    dependencies.storage = storage_.get();
    dependencies.gate = gate_;
    dependencies.lanes = lanes_.get();
    dependencies.inFlight = eventsInFlight_.get();
    dependencies.askOldLanePass = [passes = oldLanePasses_](const std::string& reason) {
      passes->trigger(reason);
    };
    dependencies.isOffline = offlineCheck();
    dependencies.limits = uploadLimits();
    dependencies.configuration = configuration_;
    // Cycle event queue <-> foreground window: the coordinator notes the background in the window.
    dependencies.enteringBackground = [window = window_] { window->appDidEnterBackground(); };
    dependencies.client = &uploadClient_;
    dependencies.transports = laneTransports_;
    coordinator_ = BatchUploadCoordinator::create(std::move(dependencies));
  });
  return *coordinator_;
}

}  // namespace vernalo
