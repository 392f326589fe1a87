#pragma once
// The composition root: the one place that makes the SDK's process objects in construction order
// and binds the cycles between them. The process's root is made with the process's Vernalo
// (Vernalo::shared()) and kept for the process; it owns the offline reading, the session gate, the
// crash reporter (with its custom keys and logs), the network monitor, the location service and
// tracker, the foreground window, the permission facts, the state snapshots
// (StateDiscoveryService), the start service (service()), the facade
// (VernaloFacade::shared()), the start service's switches (Features), the API client with its typed
// front, the event service, the lane refresher, the upload coordinator with its old-lane passes and
// the screen trackers, and hands the facade its service ports. It owns the configuration in force,
// the lane registry and the event queue too, and hands each to every object that reads or changes
// it.
//
// Construction order: the offline reading; the lane registry and its transports; the events in
// flight; the event
// queue; the session gate; the foreground window; the lane refresher; the API client and its typed
// front; the location service, the permission facts and the state snapshots over them; the crash
// reporter, the network monitor, the location tracker; the switches, the start service, the facade;
// the upload coordinator (after the old-lane passes it asks), the event service and the screen
// trackers are made on their first use (coordinator(), events(), screenTracker()), after all of
// them. The configuration in force comes before them all, the batching limits and the pipeline
// metrics right after it.
// The session-id writer comes right after the offline reading; the common answer fields and the
// API client's hooks for the uploads right after the foreground window; network performance's
// monitor right after the location tracker. The access-token store comes right before the session
// gate; the tracking facts right after the permission facts.
//
// The cycles, each bound in VernaloSdk.cpp:
//   session gate <-> start service    the gate asks the facade's start for a session, and the start
//                                     service whether a start is under way (bindStarts, once)
//   API client   <-> uploads          the client tells the coordinator of each queued event and
//                                     asks it for a drain; the gate and the start service ask it
//                                     for waiting events; the uploads send over the client's
//                                     transport and apply its common answers
//   event queue  <-> foreground window the coordinator notes the background in the window; a start
//                                     answer closes it; the window settles its state in the queue
//   facade       <-> screens          the trackers' events go out through the facade's logEvent;
//                                     the facade's screen views feed the screen timing
//   pipeline     <-> lane refresher   the authorisation stage and the old-lane passes refresh an
//                                     old lane's session through it; it sends on its own pipeline
//   location service <-> tracker      the service asks the tracker's manager for fixes; the tracker
//                                     ends the service's request (setTracker, once)
//
// Screen recording is built in through its integration (RecordingWiring), made before the
// facade: the facade's recording port, the stop flush and the old-lane passes reach it, and the
// client's answers, the store's session-id writes and the foreground window report to it.
//
// Screen recording's process-wide utilities live here too (the counted hook registry over the
// platform's method hooks, the window keys, the time-ordered ids and the pass signposter): every
// recording install is handed them, so counts, keys and id order outlive installs.
//
// Threads: made once, on the first call of Vernalo::shared() (the host's main thread, by contract).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/storage/SessionIdWrites.hpp"
#include "facade/Features.hpp"
#include "platform/foundation/ProcessInfo.hpp"
#include "recording/control/VernaloPublisherSlots.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingSwizzler.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "upload/UploadClientHooks.hpp"

namespace vernalo {

class APIClient;
class BatchingConfiguration;
class BatchStorageRouter;
class BatchUploadCoordinator;
class CommonAnswerFields;
class ConfigurationInForce;
class CrashReporter;
class CrashReporterStorage;
class DefaultTokenStore;
class EventRoadBound;
class EventService;
class ForegroundWindowPort;
class LaneRefresherPort;
class LocationService;
class NetworkMonitor;
class NetworkPerformanceMonitor;
class OfflineModeManaging;
class OfflineModeRouter;
class PermissionCheckService;
class LocationTracker;
class NetworkingPipelineMetrics;
class ScreenEventSink;
class ScreenTimeTracker;
class ScreenTracker;
class SDKService;
class StateDiscoveryService;
class TokenAwareAPIClient;
class TrackingFacts;
class VernaloFacade;
class VernaloForegroundWindow;
class VernaloLaneRefresher;
class VernaloLaneRegistry;
class VernaloLaneTransports;
class VernaloEventsInFlight;
class VernaloOldLanePasses;
class VernaloRecordingWiring;
class VernaloSessionGate;
struct UploadLimits;

class VernaloSdk {
 public:
  // The process's root: made on first use, never destroyed (queued work and observers may still
  // reach its objects while the process exits).
  static VernaloSdk& process();

  VernaloSdk(const VernaloSdk&) = delete;
  VernaloSdk& operator=(const VernaloSdk&) = delete;

  // Whether this is the process the root was made in. False in a child forked from it without
  // exec: none of the root's threads run there, and a lock one of them held at the fork stays held,
  // so the public calls answer at once without touching the root. Lock-free. Any thread.
  bool servesThisProcess() const {
    return platform::ProcessInfo::forkGeneration() == forkGeneration_;
  }

  VernaloFacade& facade() const { return *facade_; }
  // The process's offline reading (network state, metered path, captive-portal suspicion). Any
  // thread.
  OfflineModeManaging& offline() const;
  // The process's lane registry (current lane, its pin, the old lanes). Any thread.
  VernaloLaneRegistry& lanes() const { return *lanes_; }
  // The process's pipeline metrics, which every stage, transport and gate of the SDK counts in.
  // Any thread.
  NetworkingPipelineMetrics& pipelineMetrics() const { return *metrics_; }
  SDKService& service() const { return *service_; }
  // The process's upload coordinator and the old-lane passes it asks for, made on the first call
  // (the first queued event, start or manual upload), so a process that never starts runs no upload
  // timer. Any thread.
  BatchUploadCoordinator& coordinator();
  // The process's event service, made on the first call (the first event logged or the first start
  // that switches it), so it observes the app's lifecycle only from then. Any thread.
  EventService& events();
  // The process's screen tracker over its screen-time tracker, both made on the first call (the
  // first start that switches screen tracking, or the first screen view logged; the main thread in
  // practice, where the screen-time tracker reads its stored record). Any thread.
  ScreenTracker& screenTracker();

  // Screen recording's utilities; each safe from any thread.
  VernaloScreenRecordingSwizzler& recordingHooks() { return recordingHooks_; }
  VernaloWindowRegistry& windowRegistry() { return windowRegistry_; }
  VernaloUUIDv7& recordingIds() { return recordingIds_; }
  const VernaloScreenRecordingSignposting& signposts() const { return signposts_; }
  // Which appearance and redraw publisher receives the recording's hooks; main thread only.
  VernaloPublisherSlots& recordingPublisherSlots() { return recordingPublisherSlots_; }
  // Screen recording built into the SDK: its integration and the objects it keeps for the process.
  VernaloRecordingWiring& recording() const { return *recording_; }

 private:
  VernaloSdk();

  // A start service of the lane refresher's own, which assembles its start requests and sends
  // nothing.
  std::shared_ptr<SDKService> startAssembler();
  // The offline reading as the retrying transports, the stop flush and the old-lane passes ask it.
  std::function<bool()> offlineCheck() const;
  // The batching limits in force, as the uploads, the stop flush and the old-lane passes read them.
  std::function<UploadLimits()> uploadLimits() const;

  // The fork generation of the process the root is made in.
  const std::uint64_t forkGeneration_ = platform::ProcessInfo::forkGeneration();
  // The configuration in force, before everything that reads it (the placeholder until a start).
  const std::shared_ptr<ConfigurationInForce> configuration_;
  // The batching limits, before the event queue whose records' lifetime they set, the start
  // service that updates them and the uploads that read them.
  const std::unique_ptr<BatchingConfiguration> batching_;
  // The pipeline metrics, before everything that counts in them (the event queue's drops, the lane
  // transports, the session gate, the client and the facade's snapshot).
  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  // The offline reading, before everything that sends (its actor starts on the client's first
  // monitoring).
  const std::unique_ptr<OfflineModeRouter> offline_;
  // The session-id writer, before the lane registry, the client, the lane refresher and the start
  // service that write session ids; each write tells screen recording and the crash reporter.
  const SessionIdWrites sessionIds_;
  // The lane registry, before the session gate and everything that files, sends or refreshes by
  // lane.
  const std::unique_ptr<VernaloLaneRegistry> lanes_;
  // The lanes' pooled base transports, beside the registry, before everything that makes lane
  // channels (the lane refresher, the crash reporter, the uploads, the stop flush and screen
  // recording), so every send of one lane and pin reuses one session.
  const std::shared_ptr<VernaloLaneTransports> laneTransports_;
  // The ids of queued events some sender carries, before the uploads, old-lane passes and stop
  // flushes that leave them out and claim them.
  const std::unique_ptr<VernaloEventsInFlight> eventsInFlight_;
  // The event queue (its store is made on the first operation), before the foreground window that
  // settles in it and everything that queues, selects or removes events.
  // The memory bound of the event road, before the event queue whose hold at the cap asks it
  // (it tells the queue when it fills, only once the queue exists) and the event service that
  // charges each event to it.
  const std::unique_ptr<EventRoadBound> road_;
  const std::unique_ptr<BatchStorageRouter> storage_;
  // The access-token store, before the session gate and the client that read the token.
  const std::shared_ptr<DefaultTokenStore> tokens_;
  // The session gate, before everything that sends or asks for the session.
  const std::shared_ptr<VernaloSessionGate> gate_;
  // The foreground window, before everything that opens, closes, parks in or joins it.
  const std::shared_ptr<VernaloForegroundWindow> window_;
  const std::shared_ptr<ForegroundWindowPort> windowPort_;
  // The common answer fields the client, the uploads and the recording uploads apply; their note
  // of an answer's settings reaches screen recording.
  const std::shared_ptr<const CommonAnswerFields> answers_;
  // The API client's hooks, before the lane refresher, the crash reporter and the uploads whose
  // current-lane sends travel on the client's transport and apply its common answers.
  const UploadClientHooks uploadClient_;
  // The lane refresher, before the client whose authorisation stage asks it.
  const std::shared_ptr<VernaloLaneRefresher> laneRefresher_;
  const std::shared_ptr<LaneRefresherPort> refresher_;
  // The API client, before everything that sends through it.
  const std::shared_ptr<TokenAwareAPIClient> client_;
  const std::shared_ptr<APIClient> api_;
  // The location service and the permission facts, before the state snapshots that read them.
  const std::unique_ptr<LocationService> locationService_;
  const std::shared_ptr<PermissionCheckService> permissions_;
  // The host's tracking facts, before the state snapshots and the start service that read the
  // advertising id; nothing sets them yet (no host call feeds them), so no id is sent.
  const std::shared_ptr<TrackingFacts> tracking_;
  // The state snapshots, before everything that sends them.
  const std::shared_ptr<StateDiscoveryService> states_;
  // The monitors, before everything that is handed them.
  const std::unique_ptr<CrashReporterStorage> crashStorage_;
  const std::shared_ptr<CrashReporter> crashReporter_;
  // The network facts the start service reads.
  const std::unique_ptr<NetworkMonitor> networkMonitor_;
  const std::shared_ptr<LocationTracker> locationTracker_;
  // Network performance's monitor, before the start service's switch and the facade's sampling
  // port that reach it.
  const std::shared_ptr<NetworkPerformanceMonitor> networkPerformance_;
  // The start service's switches: bound below, read-only once the constructor returns.
  Features features_;
  std::shared_ptr<SDKService> service_;
  std::shared_ptr<VernaloFacade> facade_;
  std::once_flag coordinatorMade_;
  std::shared_ptr<VernaloOldLanePasses> oldLanePasses_;
  std::shared_ptr<BatchUploadCoordinator> coordinator_;
  std::once_flag eventsMade_;
  std::shared_ptr<EventService> events_;
  std::shared_ptr<ScreenEventSink> screenEvents_;  // the facade's logEvent
  std::once_flag screensMade_;
  std::atomic<bool> screensAreMade_{false};
  std::shared_ptr<ScreenTimeTracker> screenTimeTracker_;
  std::unique_ptr<ScreenTracker> screenTracker_;
  // Screen recording's utilities, made with the root, before any install.
  VernaloScreenRecordingSwizzler recordingHooks_;
  VernaloWindowRegistry windowRegistry_;
  VernaloUUIDv7 recordingIds_;
  VernaloOSSignposter signposts_;
  VernaloPublisherSlots recordingPublisherSlots_;

  // ---- screen recording's integration (RecordingWiring.cpp): made in the constructor over the
  // utilities above, before the facade, whose recording port, stop flush and old-lane passes it
  // serves ----
  std::unique_ptr<VernaloRecordingWiring> recording_;
};

}  // namespace vernalo
