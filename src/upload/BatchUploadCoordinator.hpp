#pragma once
// Decides when the queued events of the current lane are uploaded, and starts one
// BatchUploadOperation per upload on its operation queue "qx.vernalo.batch.upload" (utility, at
// most two at once). An upload starts when the lane's sendable events reach the count or byte
// threshold after an event was queued, on a manual flush, after a success that left enough for
// another batch (chaining), on the automatic timer, when the network becomes available or comes
// back, when the app enters background, and after start-up when events of earlier runs wait.
//
// Every upload goes through triggerUpload(): nothing starts while no session is open; one upload
// holds the upload gate at a time; a skipped trigger is not remembered (a later one carries the
// queue). A flush (flush(), the facade's) is the exception: it owes the events on the lane when it
// is asked, and uploads follow one another until they are sent, however few (an upload failed or
// found nothing to send, or the lane is empty, ends it); asked while an upload runs, one more
// upload (manual) follows that one. Each time the current lane had its turn the old-lane passes
// are asked for a pass, with the trigger's description as reason (never for a chained trigger).
//
// Threads: every public operation may be called from any thread and returns without waiting for an
// upload; lane measures and the look-ahead block the calling thread on the event queue. The
// coordinator's own delayed triggers (timer, network, drains, jittered chains, the start-up
// trigger) run on its serial queue "qx.vernalo.batch.upload.triggers" (utility), never on the main
// thread, so the app's main thread never waits for the queue's files; a chain without jitter
// starts on the thread the upload reported on, as soon as it reported. Every delay is scheduled on
// the Clock in force, and every delayed step holds the coordinator weakly.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vernalo/LogLevel.hpp>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "json/Json.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/OperationQueue.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "upload/BatchMetricsCollector.hpp"
#include "upload/BatchUploadCoordinatorTrigger.hpp"
#include "upload/BatchUploadOperation.hpp"
#include "upload/VernaloEventsInFlight.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
class DispatchTimer;
}  // namespace platform

class BatchUploadCoordinator : public std::enable_shared_from_this<BatchUploadCoordinator> {
 public:
  using UploadTrigger = vernalo::UploadTrigger;
  using UploadResult = BatchUploadOperation::Result;

  static constexpr const char* kUploadQueueName = "qx.vernalo.batch.upload";
  static constexpr std::size_t kMaxConcurrentUploads = 2;
  static constexpr const char* kTriggerQueueLabel = "qx.vernalo.batch.upload.triggers";
  static constexpr const char* kNetworkReachabilityChanged = "NetworkReachabilityChanged";
  // Delays, in seconds.
  static constexpr double kNetworkAvailableDelay = 0.5;
  static constexpr double kBackgroundTaskBound = 25.0;
  static constexpr double kMaxChainJitter = 2.0;
  static constexpr double kMaxDrainDelay = 2.0;

  // What a coordinator works with; an empty field takes the process-wide default.
  struct Dependencies {
    // The event queue; must outlive every upload. None: a store of its own under the app's Caches.
    BatchStorageProtocol* storage = nullptr;
    // The lane registry whose current lane the uploads measure and send to; must outlive every
    // upload. None: a registry of its own.
    VernaloLaneRegistry* lanes = nullptr;
    // The ids in flight its uploads exclude and claim; must outlive every upload. None: a set of
    // its own.
    VernaloEventsInFlight* inFlight = nullptr;
    // The session gate uploads wait for and send through; none: a gate of its own (closed until
    // settled).
    std::shared_ptr<VernaloSessionGate> gate;
    // Asks the old-lane passes for a pass (the composition root binds the process's passes).
    // Nothing when empty.
    std::function<void(const std::string& reason)> askOldLanePass;
    // The offline reading the uploads' sends ask after a transport error when they make their own
    // transport (no client transport installed); empty: never offline.
    std::function<bool()> isOffline;
    // The limits in force, read afresh at each use (the composition root binds UploadLimits::of
    // over the process's batching limits and configuration); empty: the defaults (UploadLimits{}).
    std::function<UploadLimits()> limits;
    // The configuration in force the uploads' own transports map their errors against (none: no
    // configuration); it must outlive the coordinator.
    std::shared_ptr<const ConfigurationInForce> configuration;
    platform::NotificationCenter* notificationCenter = nullptr;  // the default centre
    platform::Application* application = nullptr;                // Application::shared()
    // What entering background does first: the foreground window notes the background and closes
    // its open window unanswered (the composition root binds the process's window). Nothing when
    // empty.
    std::function<void()> enteringBackground;
    // The API client's hooks the uploads send on and apply their answers through (the composition
    // root binds its client's); must outlive the coordinator. None: the fallbacks of
    // UploadClientHooks.
    const UploadClientHooks* client = nullptr;
    // The lane transports the uploads' base transports come from (the composition root's); none:
    // transports of its own.
    std::shared_ptr<VernaloLaneTransports> transports = nullptr;
  };

  // A coordinator: observes "NetworkReachabilityChanged" and
  // "UIApplicationDidEnterBackgroundNotification" of its centre (until destroyed) and starts its
  // automatic upload timer. The process's coordinator is made by the composition root.
  static std::shared_ptr<BatchUploadCoordinator> create(Dependencies dependencies);
  static std::shared_ptr<BatchUploadCoordinator> create();

  ~BatchUploadCoordinator();
  BatchUploadCoordinator(const BatchUploadCoordinator&) = delete;
  BatchUploadCoordinator& operator=(const BatchUploadCoordinator&) = delete;

  // ---- uploads ----

  // `event` was stored in its lane's queue. Counts it, measures the current lane, and triggers
  // eventCount(count) when the count reached maxEventsPerBatch, else storageSize(bytes) when the
  // bytes reached maxBatchBytes. On the request's thread, before the request is answered.
  void eventAdded(const BatchableEvent& event);
  // `event` was stored by the event road: counts it at once, and measures the current lane as
  // eventAdded does, on the trigger queue, once for every run of stores told while a measure waits,
  // so a burst costs a measure per group of stores, not one per event, and the telling thread
  // never waits for the queue. Any thread; returns at once.
  void eventStored(const BatchableEvent& event);
  // Measures the current lane as eventStored() does, counting nothing: the queue asks for room
  // while records wait at its byte cap, so an upload runs for them even after one failed. Any
  // thread; returns at once.
  void measureSoon();
  // A flush: on the trigger queue, measures the current lane and owes its events (see the top of
  // this file), then triggers manual. Any thread; returns at once.
  void flush();
  // Starts one upload unless no session is open, a chained trigger finds too little to send, the
  // operation queue is full or the upload gate is busy (each skip logged at level 1; a queue-full
  // or gate-busy skip of another trigger than chained asks one old-lane pass). On the caller's
  // thread.
  void triggerUpload(const UploadTrigger& reason);

  struct LaneMeasure {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
  };
  // The current lane's events that could be sent now (not waiting for a session, not held, not
  // expired), without those of uploads in flight; 0/0 without a current lane.
  LaneMeasure currentLaneMeasure();
  // Count and summed stored sizes (saturating) of the batch the next upload would select.
  LaneMeasure nextSelectionInfo();
  // Whether the look-ahead is worth a chained upload: a full count cap, the byte cap, 10 events
  // when maxEventsPerBatch is at least 10, or 80 % of the byte cap.
  bool shouldChainNow();
  // An upload's report: counts it, restarts the timer after a success, leaves the upload gate and,
  // after a success that left enough, starts the chained upload (at once without jitter, else
  // after the jitter's delay on the trigger queue). Every failure, a run that found
  // nothing to send (noEvents: a trigger that tests no measure on an empty queue or without a lane)
  // included, is counted as a failed upload (the health dictionary's "totalUploadFailures") and
  // logged as an error. Nothing is retried here. On the thread the upload completes on.
  void handleUploadResult(const UploadResult& result, const UploadTrigger& trigger);

  // ---- scheduling ----

  // The start-up check: defers while no session is open; otherwise asks one old-lane pass
  // ("startupCheck") and, on the trigger queue, uploads when the lane's events reach a threshold or
  // the last upload is at least maxTimeInQueue ago (none stored counts as long ago).
  void checkPendingEventsAfterStartup();
  // Restarts the automatic timer from the limits in force (no timer for an interval <= 0).
  void restartUploadTimerIfNeeded();
  // Stops the automatic timer (the framework stops) and writes the time of the last successful
  // upload on the trigger queue when its write is due.
  void stopAutomaticUploads();
  // The drains after a network recovery: one to three uploads planned on the trigger queue, then a
  // final step that either resets the recovery counters or triggers once more.
  void scheduleJitteredDrain();
  // "NetworkReachabilityChanged": a networkAvailable trigger 0.5 s later.
  void networkBecameAvailable();
  // Entering background: closes the foreground window, writes the time of the last successful
  // upload on the trigger queue when its write is due; unless a background upload task runs,
  // begins one (ended after 25 s or at expiry, whichever first) and triggers appBackground.
  void applicationDidEnterBackground();

  // Whether the automatic timer runs. Any thread.
  bool isUploadTimerRunning() const;

  // ---- metrics ----

  BatchMetricsCollector& metricsCollector() { return metrics_; }
  // The complete batching dictionary of the queue's metrics and this coordinator's counters.
  json::Json getCompleteBatchingMetrics();

  // Where the delayed triggers run (tests wait on it).
  platform::DispatchQueue& triggerQueue() const { return *triggerQueue_; }
  // The upload operation queue (tests read its count).
  const platform::OperationQueue& uploadQueue() const { return uploadQueue_; }

 private:
  explicit BatchUploadCoordinator(Dependencies dependencies);

  void setupNotificationObservers();
  void startAutomaticUploads();
  void resetAutomaticUploadTimer();
  // Stops the timer in force, starts a new one from the limits, then logs `message` at `level`.
  void replaceTimer(const char* message, LogLevel level);
  // Ends the background task held (only when it is `only`, unless `only` is invalid).
  void endBackgroundTask(platform::BackgroundTaskIdentifier only);
  // Runs `step` on the trigger queue after `delaySeconds` (at once for 0), while this coordinator
  // exists.
  void later(double delaySeconds, std::function<void(BatchUploadCoordinator&)> step);
  void askOldLanePass(const std::string& reason) const;
  // Writes the time of the last successful upload, if a write is due, on the trigger queue (the
  // callers may be on the main thread, which never waits for a file).
  void persistMetricsSoon();
  UploadLimits limits() const;
  double lastUploadTime() const;

  // triggerUpload() of `reason`; `forFlush`: a flush's upload, exempt from the chain test;
  // `chainTested`: a chain whose look-ahead its caller has just taken, not taken again.
  void startUpload(const UploadTrigger& reason, bool forFlush, bool chainTested = false);
  // handleUploadResult() of the upload started as number `serial` (0: none of ours).
  void settleUpload(const UploadResult& result, std::uint64_t serial);
  // Upload gate: one upload at a time.
  bool tryEnterGate() { return !gateBusy_.exchange(true); }
  // Measures the current lane and triggers an upload when a threshold is reached.
  void checkThresholds();
  void leaveGate() { gateBusy_.store(false); }

  Dependencies dependencies_;
  const std::unique_ptr<BatchStorageRouter> ownStorage_;  // made only when none was given
  BatchStorageProtocol& storage_;
  const std::unique_ptr<VernaloLaneRegistry> ownLanes_;  // made only when none was given
  VernaloLaneRegistry& lanes_;
  const std::unique_ptr<VernaloEventsInFlight> ownInFlight_;  // made only when none was given
  VernaloEventsInFlight& inFlight_;
  platform::NotificationCenter& center_;
  platform::Application& application_;
  platform::OperationQueue uploadQueue_;
  std::shared_ptr<platform::DispatchQueue> triggerQueue_;
  BatchMetricsCollector metrics_;
  std::atomic<bool> gateBusy_{false};
  std::atomic<bool> measureQueued_{false};
  // A flush's account, guarded by flushLock_ (a leaf lock): the events it still owes, uploads
  // started so far, and how many had started when the last flush was asked.
  std::mutex flushLock_;
  std::int64_t flushOwed_ = 0;
  std::uint64_t uploadsStarted_ = 0;
  std::uint64_t flushAfter_ = 0;
  mutable std::mutex timerLock_;
  std::shared_ptr<platform::DispatchTimer> uploadTimer_;

  std::mutex backgroundLock_;
  platform::BackgroundTaskIdentifier backgroundTaskIdentifier_ = platform::kBackgroundTaskInvalid;
  std::atomic<bool> inBackgroundTask_{false};

  std::vector<platform::ObserverToken> observers_;
};

}  // namespace vernalo
