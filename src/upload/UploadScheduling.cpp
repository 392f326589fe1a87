// The upload coordinator's triggers on time and on events of the system: the start-up check, the
// automatic upload timer, the network, and the background.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/foundation/DecimalText.hpp"
#include "platform/foundation/ThreadState.hpp"
#include "upload/BatchUploadCoordinator.hpp"
#include "upload/UploadSchedulingSupport.hpp"

namespace vernalo {

namespace upload_detail {

// Draws from a range that includes `high`. The distribution excludes its upper bound, so the bound
// is moved up by one representable double, and min() brings back a draw that lands above `high`.
double uniformClosed(double low, double high) {
  std::mt19937_64& generator = platform::threadRandomEngine();
  std::uniform_real_distribution<double> distribution(
      low, std::nextafter(high, std::numeric_limits<double>::infinity()));
  return std::min(distribution(generator), high);
}

platform::Clock::Duration delayOf(double seconds) {
  // Far beyond any limit the settings can give, and well inside the clock's range.
  constexpr double kLongest = 1e9;
  // The negated comparison also catches NaN, so zero, negative and NaN all give no delay.
  if (!(seconds > 0)) return platform::Clock::Duration::zero();
  return std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(std::min(seconds, kLongest)));
}

std::string oneDecimal(double value) { return platform::fixedDecimal(value, 1); }

// Gives the shortest text that reads back as the same double, with ".0" added when it would look
// like an integer: 300 becomes "300.0", 0.5 stays "0.5", and a text with an exponent is left as it
// is.
std::string shortestDecimal(double value) {
  if (!std::isfinite(value)) return oneDecimal(value);
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return oneDecimal(value);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace upload_detail

namespace {

// The same texts as the descriptions of the matching triggers, for old-lane passes asked for here
// without a trigger object.
constexpr const char* kNetworkAvailableReason = "networkAvailable";
constexpr const char* kStartupCheckReason = "startupCheck";
// At most this many drains after a recovery, whatever the upload queue allows.
constexpr std::size_t kMaxDrains = 3;

double secondsSince1970(platform::Clock::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---- observers ----

void BatchUploadCoordinator::setupNotificationObservers() {
  // The observers capture a weak pointer, so their registration does not keep the coordinator
  // alive.
  std::weak_ptr<BatchUploadCoordinator> weakSelf = weak_from_this();
  observers_.push_back(
      center_.addObserver(kNetworkReachabilityChanged, [weakSelf](const platform::Notification&) {
        if (auto self = weakSelf.lock()) self->networkBecameAvailable();
      }));
  observers_.push_back(center_.addObserver(platform::Application::kDidEnterBackgroundNotification,
                                           [weakSelf](const platform::Notification&) {
                                             if (auto self = weakSelf.lock())
                                               self->applicationDidEnterBackground();
                                           }));
}

// ---- start-up check ----

double BatchUploadCoordinator::lastUploadTime() const {
  const std::optional<double> stored = Storage::get<double>(StorageKey::lastBatchUploadTime);
  // A missing or non-finite time reads as 0, which makes the time since the last upload count from
  // 1970 and so exceed any ordinary queue limit.
  return stored && std::isfinite(*stored) ? *stored : 0;
}

void BatchUploadCoordinator::checkPendingEventsAfterStartup() {
  // Returns before the old-lane pass as well, so without an open token no part of the check runs.
  if (!dependencies_.gate->tokenIfOpen()) {
    la.debug("Pending-events check deferred: no session yet");
    return;
  }
  // Asked for whether or not the current lane has pending events, since the check below may end
  // without an upload.
  askOldLanePass(kStartupCheckReason);
  la.info("Checking for pending batch events after successful SDK start");
  later(0, [](BatchUploadCoordinator& self) {
    const LaneMeasure pending = self.currentLaneMeasure();
    if (pending.count < 1) {
      la.debug("No pending events of the current lane found after startup");
      return;
    }
    // This is a wall-clock difference. If the clock was set back it can be negative, and then the
    // time condition fails for a positive limit and only count or size can trigger.
    const double sinceLast =
        secondsSince1970(platform::Clock::shared()->now()) - self.lastUploadTime();
    const UploadLimits caps = self.limits();
    const bool countTrigger = pending.count >= caps.maxEventsPerBatch;
    const bool sizeTrigger = pending.bytes >= caps.maxBatchBytes;
    // One condition is enough. With limits of 50 events and 600 s, 3 small events trigger an
    // upload 700 s after the last one; after 200 s they wait, and the message below reports 400.0
    // s left.
    if (countTrigger || sizeTrigger || sinceLast >= caps.maxTimeInQueue) {
      la.info([&] {
        return "Pending=" + std::to_string(pending.count) +
               " bytes=" + std::to_string(pending.bytes) +
               " (countTrigger=" + boolText(countTrigger) +
               " sizeTrigger=" + boolText(sizeTrigger) +
               " timeSinceLast=" + upload_detail::oneDecimal(sinceLast) +
               "s) \u2192 triggering upload";
      });
      self.triggerUpload(UploadTrigger::startupCheck());
      return;
    }
    la.debug([&] {
      return "Pending=" + std::to_string(pending.count) + " below thresholds and last upload " +
             upload_detail::oneDecimal(sinceLast) + "s (< min " +
             upload_detail::shortestDecimal(caps.maxTimeInQueue) + "s) \u2013 waiting " +
             upload_detail::oneDecimal(caps.maxTimeInQueue - sinceLast) + "s";
    });
  });
}

// ---- network ----

void BatchUploadCoordinator::networkBecameAvailable() {
  later(kNetworkAvailableDelay, [](BatchUploadCoordinator& self) {
    self.triggerUpload(UploadTrigger::networkAvailable());
  });
}

// Measures the lane first and, if it is empty, only asks for the old-lane pass. Otherwise it
// schedules one to three drains and a closing step that either triggers a further upload or resets
// the recovery counters.
void BatchUploadCoordinator::scheduleJitteredDrain() {
  later(0, [](BatchUploadCoordinator& self) {
    const LaneMeasure pending = self.currentLaneMeasure();
    if (pending.count < 1) {
      la.debug("No pending events of the current lane to drain after recovery");
      self.askOldLanePass(kNetworkAvailableReason);
      return;
    }
    // A queue that allows 8 operations gives 3 drains, one that allows 2 gives 2, and a limit of 0
    // still gives 1.
    const std::size_t drains =
        std::clamp<std::size_t>(self.uploadQueue_.maxConcurrentOperationCount(), 1, kMaxDrains);
    la.info([&] {
      return "Scheduling jittered drains: count=" + std::to_string(drains) +
             ", pendingEvents=" + std::to_string(pending.count);
    });
    const bool jitter = self.limits().jitterEnabled;
    for (std::size_t i = 0; i < drains; ++i) {
      // Drain 2 waits 0.4 s plus a random 0 to 0.5 s, so 0.4 to 0.9 s before the cap. The ranges
      // of neighbouring drains overlap, so they may come due out of index order.
      const double delay =
          jitter ? std::min(0.2 * static_cast<double>(i) + upload_detail::uniformClosed(0, 0.5),
                            kMaxDrainDelay)
                 : 0;
      self.later(delay, [i](BatchUploadCoordinator& coordinator) {
        const LaneMeasure now = coordinator.currentLaneMeasure();
        const UploadLimits caps = coordinator.limits();
        // Measured again because the lane and the limits may have changed during the delay. Both
        // values must be below their thresholds to skip; reaching either one is enough to upload.
        if (now.count < caps.maxEventsPerBatch && now.bytes < caps.maxBatchBytes) {
          la.verbose("Skipping recovery-triggered upload: thresholds not met");
          // Only the first drain asks, so several skipped drains do not each request an old-lane
          // pass.
          if (i == 0) coordinator.askOldLanePass(kNetworkAvailableReason);
          return;
        }
        coordinator.triggerUpload(UploadTrigger::networkAvailable());
      });
    }
    // Uses the longest delay a drain can get, so no drain is scheduled for a later moment than
    // this step. The counters are reset only if no further upload is due.
    self.later(jitter ? kMaxDrainDelay : 0, [](BatchUploadCoordinator& coordinator) {
      if (coordinator.shouldChainNow()) {
        coordinator.triggerUpload(UploadTrigger::networkAvailable());
        return;
      }
      coordinator.metrics_.resetMetricsAfterNetworkRecovery();
      la.info("Reset batch processing counters after network recovery");
    });
  });
}

// ---- background ----

void BatchUploadCoordinator::applicationDidEnterBackground() {
  dependencies_.enteringBackground();
  persistMetricsSoon();
  // Lets one background task be open at a time. A repeated notification still runs the two calls
  // above, but starts no second task or upload while the flag is up.
  if (inBackgroundTask_.exchange(true)) return;
  std::weak_ptr<BatchUploadCoordinator> weakSelf = weak_from_this();
  platform::BackgroundTaskIdentifier task = platform::kBackgroundTaskInvalid;
  {
    // The lock is held until the identifier is stored. An expiry arriving on another thread waits
    // for it in endBackgroundTask() instead of finding no task and returning without ending this
    // one.
    std::lock_guard lock(backgroundLock_);
    backgroundTaskIdentifier_ = application_.beginBackgroundTask([weakSelf] {
      if (auto self = weakSelf.lock()) self->endBackgroundTask(platform::kBackgroundTaskInvalid);
    });
    task = backgroundTaskIdentifier_;
  }
  triggerUpload(UploadTrigger::appBackground());
  later(kBackgroundTaskBound,
        [task](BatchUploadCoordinator& self) { self.endBackgroundTask(task); });
}

// With the invalid identifier, as the expiry handler passes, it ends whichever task is current;
// with a real one, only that task. If the bound of task 7 arrives while task 8 is open, nothing
// happens.
void BatchUploadCoordinator::endBackgroundTask(platform::BackgroundTaskIdentifier only) {
  platform::BackgroundTaskIdentifier task = platform::kBackgroundTaskInvalid;
  {
    std::lock_guard lock(backgroundLock_);
    if (backgroundTaskIdentifier_ == platform::kBackgroundTaskInvalid) return;
    // The bound of an earlier task that ended at expiry leaves a later task alone.
    if (only != platform::kBackgroundTaskInvalid && only != backgroundTaskIdentifier_) return;
    // Taking the identifier out under the lock means that when expiry and bound meet, only one of
    // them ends the task.
    task = std::exchange(backgroundTaskIdentifier_, platform::kBackgroundTaskInvalid);
  }
  application_.endBackgroundTask(task);
  // Lowered after the task has ended, so the next background entry cannot begin a new task before
  // that.
  inBackgroundTask_.store(false);
}

// ---- timer ----

void BatchUploadCoordinator::startAutomaticUploads() {
  const double interval = limits().maxTimeInQueue;
  // Zero, negative or NaN means no timer is started. A timer already held is left untouched on
  // this path; replaceTimer() removes it before calling here.
  if (!(interval > 0)) return;
  std::weak_ptr<BatchUploadCoordinator> weakSelf = weak_from_this();
  {
    std::lock_guard lock(timerLock_);
    // The old timer is cancelled before its replacement is stored, so repeated starts do not leave
    // two timers triggering uploads.
    if (uploadTimer_) uploadTimer_->cancel();
    uploadTimer_ = platform::DispatchTimer::create(*triggerQueue_, upload_detail::delayOf(interval),
                                                   [weakSelf] {
                                                     if (auto self = weakSelf.lock())
                                                       self->triggerUpload(UploadTrigger::timer());
                                                   });
    uploadTimer_->resume();
  }
  la.debug([&] {
    return "Started automatic upload timer with interval: " +
           upload_detail::shortestDecimal(interval) + "s (main run loop, common modes)";
  });
}

// The lock is released before startAutomaticUploads(), which takes timerLock_ itself. The interval
// is read afresh there, so changed limits apply and the wait starts over; if the new interval is
// not positive, no timer remains.
void BatchUploadCoordinator::replaceTimer(const char* message, LogLevel level) {
  {
    std::lock_guard lock(timerLock_);
    if (uploadTimer_) uploadTimer_->cancel();
    uploadTimer_ = nullptr;
  }
  startAutomaticUploads();
  la.log(message, level);
}

void BatchUploadCoordinator::restartUploadTimerIfNeeded() {
  replaceTimer("Restarted upload timer based on updated batching configuration", LogLevel::info);
}

// Moves the next timer upload a full interval away from this call: with 300 s, a reset 200 s into
// the wait makes it 300 s again.
void BatchUploadCoordinator::resetAutomaticUploadTimer() {
  replaceTimer("Reset automatic upload timer after successful upload", LogLevel::verbose);
}

// Ends only the timer; an upload it has already triggered is not withdrawn here.
void BatchUploadCoordinator::stopAutomaticUploads() {
  {
    std::lock_guard lock(timerLock_);
    if (uploadTimer_) uploadTimer_->cancel();
    uploadTimer_ = nullptr;
  }
  persistMetricsSoon();
  la.debug("Stopped automatic upload timer");
}

void BatchUploadCoordinator::persistMetricsSoon() {
  later(0, [](BatchUploadCoordinator& self) { self.metrics_.persistLastUploadTime(); });
}

bool BatchUploadCoordinator::isUploadTimerRunning() const {
  std::lock_guard lock(timerLock_);
  return uploadTimer_ != nullptr;
}

}  // namespace vernalo
