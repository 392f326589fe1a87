#include "facade/VernaloSdk.hpp"

#include <memory>
#include <optional>
#include <string>

#include "api/RequestConfig.hpp"
#include "appstate/PushNotificationTokenManager.hpp"
#include "appstate/VernaloForegroundWindow.hpp"
#include "client/ClientSeams.hpp"
#include "client/CommonAnswerFields.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/seams/LaneRefresherSeam.hpp"
#include "events/seams/VernaloStartSeam.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/EventService.hpp"
#include "facade/MonitorPorts.hpp"
#include "facade/SDKService.hpp"
#include "facade/ScreenTimingPort.hpp"
#include "facade/VernaloFacade.hpp"
#include "facade/VernaloLaneRefresher.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "monitors/crash/CrashReporter.hpp"
#include "monitors/location/LocationFeatures.hpp"
#include "monitors/netperf/NetworkPerformanceFeature.hpp"
#include "monitors/screens/ScreenEventSink.hpp"
#include "monitors/screens/ScreenTracker.hpp"
#include "pipeline/OfflineMode.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/runtime/MethodHooks.hpp"
#include "upload/BatchUploadCoordinator.hpp"
#include "upload/UploadClientHooks.hpp"

namespace vernalo {
namespace {

FeatureSwitch locationSwitch(const LocationFeatureSwitch& s) {
  return FeatureSwitch{s.on, s.off, s.isEnabled};
}

}  // namespace

VernaloSdk::VernaloSdk() : recordingHooks_(platform::MethodHooks::shared()) {
  // ---- the start service, over the switches bound below ----
  SDKService::Environment serviceEnvironment;
  serviceEnvironment.features = &features_;
  service_ = SDKService::create(std::move(serviceEnvironment));
  // Cycle session gate <-> start service: the gate asks whether a start is under way.
  std::weak_ptr<SDKService> service = service_;
  VernaloStartSeam::installIsInitializing([service] {
    auto self = service.lock();
    return self && self->isInitializing();
  });

  // ---- the facade, over the process's objects ----
  VernaloFacade::Environment environment;
  environment.service = service_;
  environment.installApiTransport = [](std::shared_ptr<TransportProtocol> transport) {
    TokenAwareAPIClient::shared().setTransport(std::move(transport));
  };
  environment.openForegroundWindow = [] { VernaloForegroundWindow::shared().open(); };
  environment.triggerManualUpload = [] {
    BatchUploadCoordinator::shared().triggerUpload(UploadTrigger::manual());
  };
  // The monitors and the screen timing as the facade's services (each made on first use); screen
  // recording is not built into this SDK yet, so its port does nothing.
  environment.ports.crash = std::make_shared<CrashReporterPort>();
  environment.ports.location = std::make_shared<LocationTrackerPort>();
  environment.ports.screenTiming = std::make_shared<ScreenTimingPort>();
  environment.ports.networkPerformance = std::make_shared<NetworkPerformanceMonitorPort>();
  facade_ = VernaloFacade::create(std::move(environment));
  std::weak_ptr<VernaloFacade> facade = facade_;

  // ---- the request headers' bundle facts ----
  RequestConfig::setInfoSource([](const std::string& key) -> std::optional<std::string> {
    auto bundle = platform::Bundle::framework();
    if (!bundle) return std::nullopt;
    return bundle->string(key);
  });

  // ---- the lanes side of the event queue, before the first request ----
  // Making the registry and the window installs their queue seams (current lane, membership).
  (void)VernaloLaneRegistry::shared();
  (void)VernaloForegroundWindow::shared();
  // A burst that fills the queue while the network is up waits for the uploads instead of
  // evicting; offline, the cap evicts as it always did.
  BatchStorage::shared().setHoldAtCapWhile([] {
    OfflineModeManaging& offline = OfflineMode::shared();
    return !offline.isOffline() && !offline.isCaptivePortalSuspected();
  });

  // ---- the event service's switches ----
  EventService::bindFeatureSwitches(features_);

  // ---- uploads ----
  BatchUploadCoordinator::install();
  // Cycle event queue <-> foreground window: the coordinator's note of the background.
  BatchUploadCoordinator::installEnteringBackground(
      [] { VernaloForegroundWindow::shared().appDidEnterBackground(); });
  // Cycle API client <-> uploads: the client's drain after a network recovery; the current lane's
  // uploads travel on the client's own transport, and a delivered bundle's common answer fields
  // are applied the way the client applies its own answers'.
  UploadDrainSeam::install([] { BatchUploadCoordinator::shared().scheduleJitteredDrain(); });
  UploadClientHooks::installClientTransport(
      [] { return TokenAwareAPIClient::shared().transport(); });
  UploadClientHooks::installCommonResponseFields(
      [](const std::string& body, std::uint64_t epoch) { CommonAnswerFields::apply(body, epoch); });
  // Cycle event queue <-> foreground window: a start's answer closes the window.
  ForegroundWindowCloseSeam::install(
      [](const std::optional<std::string>& answer, const std::optional<std::string>& lane) {
        VernaloForegroundWindow::shared().close(answer, lane);
      });
  features_[Feature::uploadTimer] = {
      [] { BatchUploadCoordinator::shared().restartUploadTimerIfNeeded(); },
      [] { BatchUploadCoordinator::shared().stopAutomaticUploads(); },
      [] { return BatchUploadCoordinator::shared().isUploadTimerRunning(); }};

  // ---- monitors: crash reporting, location, network performance ----
  CrashReporter::installSeams();
  features_[Feature::crashReporting] = {[] { CrashReporter::shared().start(); },
                                        [] { CrashReporter::shared().stop(); },
                                        [] { return CrashReporter::shared().isEnabled(); }};
  features_.crashReports = [](const std::string& laneId) {
    CrashReporter::shared().sendStoredReportsOfLane(laneId);
  };

  LocationFeatures::install();
  features_[Feature::locationTracking] = locationSwitch(LocationFeatures::locationTracking());
  features_[Feature::visits] = locationSwitch(LocationFeatures::visits());

  NetworkPerformanceFeature::bind(features_, Feature::networkPerformance);

  // ---- screens ----
  // Cycle facade <-> screens: the trackers' events go out through the facade; its screen views
  // feed the screen timing. The trackers are made on first use (the first start that switches
  // screen tracking on, or the first screen view logged).
  ScreenEventSink::install([facade](const Event& event) {
    if (auto self = facade.lock()) self->logEvent(event, {});
  });
  features_[Feature::screenTracking] = {
      [] { ScreenTracker::shared().enableScreenTracking(); },
      // The start service writes the "disabled" line itself. Nothing to switch off before the
      // tracker is made.
      [] {
        if (ScreenTracker::sharedIsMade()) {
          ScreenTracker::shared().disableScreenTracking(ScreenTracker::DisableLine::omitted);
        }
      },
      [] { return ScreenTracker::sharedIsMade() && ScreenTracker::shared().isEnabled(); }};

  // ---- lanes: the refresher of old lanes' sessions, with the facade's app user ----
  VernaloLaneRefresher::Environment refresherEnvironment;
  refresherEnvironment.makeBody =
      VernaloLaneRefresher::defaultBody({}, [facade]() -> std::optional<User> {
        auto self = facade.lock();
        auto user = self ? self->sdkAppUser() : nullptr;
        if (!user) return std::nullopt;
        return *user;
      });
  laneRefresher_ = VernaloLaneRefresher::create(std::move(refresherEnvironment));
  // The authorisation stage and the old-lane passes refresh through it.
  LaneRefresherSeam::install(
      [refresher = laneRefresher_](LaneRefresherSeam::Refresh ask, std::function<void(bool)> done) {
        refresher->refresh(VernaloLane{std::move(ask.endpoint), std::move(ask.appKey)},
                           ask.sessionId, ask.staleToken, ask.stop, std::move(done));
      });

  // ---- cycle session gate <-> start service: the gate's own starts go through the facade ----
  VernaloStartSeam::installStart(
      [facade](const std::string& trigger, std::function<void(SdkStartState)> completion) {
        if (auto self = facade.lock()) {
          self->start(std::nullopt, std::nullopt, trigger, std::move(completion));
        }
      });

  // ---- the push token's capture ----
  (void)PushNotificationTokenManager::shared();
}

}  // namespace vernalo
