/*
 * Turns events stored on the current lane into batch uploads, one at a time. A store leads to a
 * measure of the lane, and a reached threshold to startUpload(), which checks session, look-ahead,
 * queue and upload gate in that order before it queues an operation. The operation reports to
 * settleUpload(), which updates the metrics and the flush account, frees the gate and may start
 * the next upload. Delayed steps go through later() on a serial queue. The gate must be left on
 * each report, or no further upload could start.
 */
#include "upload/BatchUploadCoordinator.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "upload/UploadSchedulingSupport.hpp"
#include "upload/VernaloEventsInFlight.hpp"

namespace vernalo {
// ---- making ----

std::shared_ptr<BatchUploadCoordinator> BatchUploadCoordinator::create() {
  return create(Dependencies{});
}

std::shared_ptr<BatchUploadCoordinator> BatchUploadCoordinator::create(Dependencies dependencies) {
  // The constructor is private, so make_shared cannot reach it. Observers and the timer are set up
  // only once a shared_ptr owns the object, because weak_from_this() yields nothing usable during
  // construction.
  std::shared_ptr<BatchUploadCoordinator> coordinator(
      new BatchUploadCoordinator(std::move(dependencies)));
  coordinator->setupNotificationObservers();
  coordinator->startAutomaticUploads();
  return coordinator;
}

// Each own object is made just before the reference that may bind to it. Members are initialised
// in declaration order, so the header must keep these pairs in that order.
BatchUploadCoordinator::BatchUploadCoordinator(Dependencies dependencies)
    : dependencies_(std::move(dependencies)),
      ownStorage_(dependencies_.storage ? nullptr : std::make_unique<BatchStorageRouter>()),
      storage_(dependencies_.storage ? *dependencies_.storage : *ownStorage_),
      ownLanes_(dependencies_.lanes ? nullptr : std::make_unique<VernaloLaneRegistry>()),
      lanes_(dependencies_.lanes ? *dependencies_.lanes : *ownLanes_),
      ownInFlight_(dependencies_.inFlight ? nullptr : std::make_unique<VernaloEventsInFlight>()),
      inFlight_(dependencies_.inFlight ? *dependencies_.inFlight : *ownInFlight_),
      center_(dependencies_.notificationCenter ? *dependencies_.notificationCenter
                                               : platform::NotificationCenter::defaultCenter()),
      application_(dependencies_.application ? *dependencies_.application
                                             : platform::Application::shared()),
      uploadQueue_(kUploadQueueName, kMaxConcurrentUploads, platform::Qos::utility),
      triggerQueue_(platform::DispatchQueue::create(kTriggerQueueLabel, platform::QueueKind::serial,
                                                    platform::Qos::utility)) {
  // Filled in once so that later code can call these without testing for empty. client, isOffline
  // and configuration are passed on to each upload as they came.
  if (!dependencies_.gate) dependencies_.gate = VernaloSessionGate::create();
  if (!dependencies_.transports)
    dependencies_.transports = std::make_shared<VernaloLaneTransports>();
  if (!dependencies_.askOldLanePass) dependencies_.askOldLanePass = [](const std::string&) {};
  if (!dependencies_.limits) dependencies_.limits = [] { return UploadLimits{}; };
  if (!dependencies_.enteringBackground) dependencies_.enteringBackground = [] {};
}

BatchUploadCoordinator::~BatchUploadCoordinator() {
  for (const platform::ObserverToken& token : observers_) center_.removeObserver(token);
  {
    std::lock_guard lock(timerLock_);
    if (uploadTimer_) uploadTimer_->cancel();
  }
  // A write of the last upload's time still due would not run any more.
  metrics_.persistLastUploadTime();
}

// ---- measures ----

BatchUploadCoordinator::LaneMeasure BatchUploadCoordinator::currentLaneMeasure() {
  const std::optional<std::string> lane = lanes_.currentLaneId();
  if (!lane) return {};
  const BatchEventStorage::ThresholdMeasure measure =
      storage_.thresholdMeasure(*lane, inFlight_.ids());
  return {measure.count, measure.bytes};
}

BatchUploadCoordinator::LaneMeasure BatchUploadCoordinator::nextSelectionInfo() {
  const std::optional<std::string> lane = lanes_.currentLaneId();
  if (!lane) return {};
  const UploadLimits caps = limits();
  // Measured from the queue's index: no record file is read until a selection sends it.
  const BatchEventStorage::ThresholdMeasure next =
      storage_.measureNextBatch(*lane, caps.lookAheadCountCap(), caps.byteCap(), inFlight_.ids());
  return {next.count, next.bytes};
}

// With a byteCap of 1,000, maxEventsPerBatch 50 and a look-ahead cap of 50, 9 events of 799 bytes
// wait, while a tenth event or one more byte chains. Below a maxEventsPerBatch of 10 the ten-event
// rule is off. An empty selection never chains.
bool BatchUploadCoordinator::shouldChainNow() {
  const LaneMeasure next = nextSelectionInfo();
  if (next.count == 0) return false;
  const UploadLimits caps = limits();
  const std::int64_t byteCap = caps.byteCap();
  return next.count >= caps.lookAheadCountCap() || next.bytes >= byteCap ||
         (caps.maxEventsPerBatch >= 10 && next.count >= 10) ||
         static_cast<double>(next.bytes) >= 0.8 * static_cast<double>(byteCap);
}

// ---- uploads ----

void BatchUploadCoordinator::eventAdded(const BatchableEvent& /*event*/) {
  metrics_.recordEventStored();
  checkThresholds();
}

void BatchUploadCoordinator::eventStored(const BatchableEvent& /*event*/) {
  metrics_.recordEventStored();
  measureSoon();
}

void BatchUploadCoordinator::measureSoon() {
  // Only the caller that finds the flag false queues a measure: 100 stores told before it runs
  // cost one measure, not 100.
  if (measureQueued_.exchange(true)) return;
  std::weak_ptr<BatchUploadCoordinator> weak = weak_from_this();
  triggerQueue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared first: a store told while this measures asks for one more.
    self->measureQueued_.store(false);
    self->checkThresholds();
  });
}

void BatchUploadCoordinator::checkThresholds() {
  const LaneMeasure measure = currentLaneMeasure();
  const UploadLimits caps = limits();
  la.debug([&] {
    return "Checking upload triggers: current lane count=" + std::to_string(measure.count) +
           ", size=" + std::to_string(measure.bytes) +
           ", maxEventsPerBatch=" + std::to_string(caps.maxEventsPerBatch);
  });
  std::optional<UploadTrigger> trigger;
  // Count is tested first, so a lane over both limits reports eventCount. Reaching a limit is
  // enough: with maxEventsPerBatch 50, a count of 50 triggers and 49 does not.
  if (measure.count >= caps.maxEventsPerBatch) {
    trigger = UploadTrigger::eventCount(measure.count);
  } else if (measure.bytes >= caps.maxBatchBytes) {
    trigger = UploadTrigger::storageSize(measure.bytes);
  }
  if (!trigger) {
    la.debug("No upload triggers met - event stored, waiting for more events or timer");
    return;
  }
  la.debug([&] {
    return "Triggering upload: " + trigger->description() + " reached the current lane's threshold";
  });
  triggerUpload(*trigger);
}

void BatchUploadCoordinator::triggerUpload(const UploadTrigger& reason) {
  startUpload(reason, false);
}

void BatchUploadCoordinator::flush() {
  later(0, [](BatchUploadCoordinator& self) {
    // The events on the lane now, not in an upload already: the flush owes them. An upload
    // running now may have selected its batch before they came; those started from here on send
    // them, oldest first.
    const LaneMeasure now = self.currentLaneMeasure();
    {
      // The larger figure, not the sum: the measure already includes owed events still waiting, so
      // 8 owed and 10 measured make 10. The debt is noted before startUpload(), so it survives a
      // trigger skipped because an upload is running.
      std::lock_guard lock(self.flushLock_);
      self.flushOwed_ = std::max(self.flushOwed_, now.count);
      self.flushAfter_ = self.uploadsStarted_;
    }
    self.startUpload(UploadTrigger::manual(), true);
  });
}

void BatchUploadCoordinator::startUpload(const UploadTrigger& reason, bool forFlush,
                                         bool chainTested) {
  const std::string description = reason.description();
  if (!dependencies_.gate->tokenIfOpen()) {
    la.debug([&] { return "Skipping batch upload trigger " + description + ": no session yet"; });
    return;
  }
  const bool chained = reason.kind() == UploadTrigger::Kind::chained;
  // A flush's own follow-up sends what the flush owes, however little.
  if (chained && !forFlush && !chainTested && !shouldChainNow()) {
    la.debug("Skipping chained trigger: next selection too small");
    return;
  }
  // A flush skipped here is not lost: the running upload's report follows it up.
  if (uploadQueue_.operationCount() >= uploadQueue_.maxConcurrentOperationCount()) {
    la.debug([&] { return "Upload queue full, skipping trigger: " + description; });
    if (!chained) askOldLanePass(description);
    return;
  }
  // Taken last, so no earlier return has to release it. From here on the gate stays busy until
  // settleUpload() runs with this upload's result.
  if (!tryEnterGate()) {
    la.debug([&] { return "Upload gate busy, skipping trigger: " + description; });
    if (!chained) askOldLanePass(description);
    return;
  }
  std::function<void()> onDispatched;
  if (!chained) {
    onDispatched = [ask = dependencies_.askOldLanePass, description] { ask(description); };
  }
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(flushLock_);
    // Numbers start at 1, which leaves 0 for results that were not started here.
    serial = ++uploadsStarted_;
  }
  std::weak_ptr<BatchUploadCoordinator> weakSelf = weak_from_this();
  auto operation = std::make_shared<BatchUploadOperation>(BatchUploadOperation::Fields{
      VernaloLaneChannel{lanes_.currentLane(), true, std::nullopt, dependencies_.gate,
                         dependencies_.isOffline, dependencies_.configuration, &lanes_,
                         dependencies_.client, &storage_, dependencies_.transports},
      reason,
      storage_,
      inFlight_,
      std::move(onDispatched),
      [weakSelf, serial](BatchUploadOperation::Result result) {
        if (auto self = weakSelf.lock()) self->settleUpload(result, serial);
      },
      dependencies_.limits,
  });
  uploadQueue_.addOperation(std::move(operation));
  metrics_.recordUploadTriggered(reason);
  la.debug([&] { return "Triggered batch upload: " + description; });
}

void BatchUploadCoordinator::handleUploadResult(const UploadResult& result,
                                                const UploadTrigger& /*trigger*/) {
  // Number 0 is never above flushAfter_, so such a result pays off nothing of a flush; while one
  // is owed and events are left, a further manual upload follows.
  settleUpload(result, 0);
}

void BatchUploadCoordinator::settleUpload(const UploadResult& result, std::uint64_t serial) {
  if (!result) {
    const BatchUploadError error = result.error();
    {
      // A flush owes nothing more after a failure, or with nothing left to send.
      std::lock_guard lock(flushLock_);
      flushOwed_ = 0;
    }
    metrics_.recordUploadFailure(error);
    la.error([&] { return "Batch upload failed: " + errorDescription(error); });
    if (error == BatchUploadError::noToken) {
      la.debug("Upload failed due to missing token, will retry later");
    }
    // Left on failure too, or every later trigger would find the gate busy. The timer is not
    // restarted and no chain follows.
    leaveGate();
    return;
  }
  if (metrics_.recordUploadSuccess(*result)) {
    later(BatchMetricsCollector::kPersistDelay,
          [](BatchUploadCoordinator& self) { self.metrics_.persistLastUploadTime(); });
  }
  la.debug([&] {
    return "Batch upload successful: " + result->id.uuidString() +
           ", processed: " + std::to_string(result->eventIds.size()) + " events";
  });
  resetAutomaticUploadTimer();
  const LaneMeasure left = currentLaneMeasure();
  // What a flush still owes: an upload started after it sent its oldest events.
  bool owed = false;
  bool startedBefore = false;
  {
    std::lock_guard lock(flushLock_);
    // Example: a flush asked when 3 uploads had started owes 12. Upload 3 reporting afterwards
    // pays nothing, as 3 is not above 3; upload 4 with 5 events leaves 7. The floor of 0 covers a
    // batch that also carried newer events.
    if (serial > flushAfter_) {
      flushOwed_ = std::max<std::int64_t>(
          flushOwed_ - static_cast<std::int64_t>(result->eventIds.size()), 0);
    } else {
      startedBefore = true;
    }
    // An empty lane clears the debt whatever the arithmetic says, since owed events may have left
    // the measure in another way, for example by expiring.
    if (left.count <= 0) flushOwed_ = 0;
    owed = flushOwed_ > 0;
  }
  // Comes before any follow-up: startUpload() below can run on this same thread and would
  // otherwise find the gate busy and skip.
  leaveGate();
  if (left.count <= 0) return;
  const double delay =
      limits().jitterEnabled ? upload_detail::uniformClosed(0, kMaxChainJitter) : 0;
  if (owed && startedBefore) {
    // A flush asked while this upload ran: one more upload follows it.
    la.debug("A flush was asked during the upload: one more upload follows");
    later(0, [](BatchUploadCoordinator& self) { self.startUpload(UploadTrigger::manual(), true); });
    return;
  }
  if (owed) {
    // The true marks the upload as the flush's own, which skips the look-ahead test: 2 owed events
    // go out even if that test would call them too few.
    later(delay,
          [](BatchUploadCoordinator& self) { self.startUpload(UploadTrigger::chained(), true); });
    return;
  }
  if (!shouldChainNow()) {
    la.debug("Chain suppressed: thresholds not met or next selection too small");
    return;
  }
  if (delay <= 0) {
    // Without jitter the next upload starts here and now, on the look-ahead just taken: through the
    // trigger queue it would wait behind the threshold checks queued there during a burst.
    startUpload(UploadTrigger::chained(), false, true);
    return;
  }
  // triggerUpload() takes the look-ahead again, because the lane may have changed during the
  // delay.
  later(delay, [](BatchUploadCoordinator& self) { self.triggerUpload(UploadTrigger::chained()); });
}

// ---- metrics ----

json::Json BatchUploadCoordinator::getCompleteBatchingMetrics() {
  // Two snapshots taken one after the other: an upload that ends in between can show in the
  // counters but not in the queue's figures.
  const BatchEventStorage::StorageMetrics storage = storage_.getStorageMetrics();
  return BatchMetricsCollector::completeBatchingMetrics(storage, metrics_.metrics());
}

// ---- helpers ----

void BatchUploadCoordinator::later(double delaySeconds,
                                   std::function<void(BatchUploadCoordinator&)> step) {
  std::weak_ptr<BatchUploadCoordinator> weakSelf = weak_from_this();
  auto block = [weakSelf, step = std::move(step)] {
    // The locked pointer keeps the coordinator alive for the whole step; if it is gone already,
    // the step is dropped.
    if (auto self = weakSelf.lock()) step(*self);
  };
  const platform::Clock::Duration delay = upload_detail::delayOf(delaySeconds);
  // Even without a delay the step is queued, not run inline, so it comes after steps already
  // waiting on the serial queue.
  if (delay <= platform::Clock::Duration::zero()) {
    triggerQueue_->async(std::move(block));
  } else {
    triggerQueue_->asyncAfter(delay, std::move(block));
  }
}

void BatchUploadCoordinator::askOldLanePass(const std::string& reason) const {
  dependencies_.askOldLanePass(reason);
}

UploadLimits BatchUploadCoordinator::limits() const { return dependencies_.limits(); }

}  // namespace vernalo
