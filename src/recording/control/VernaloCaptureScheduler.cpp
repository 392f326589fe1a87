/*
 * Runs capture passes through three window states: idle, open, and open with a trailing pass owed.
 * signal() either opens a window and posts a leading pass or takes the forced path; both lead to
 * capturePass(), which checks the gate, the in-flight fence and the time bank before it calls the
 * capture callback. A refusal leaves its cause in refusedRetryWait_, which the retry and
 * window-timer code reads straight afterwards. A dispatched pass keeps the fence closed until
 * processingDidComplete() is called, so without that call later passes are refused.
 */
#include "recording/control/VernaloCaptureScheduler.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"

namespace vernalo {

namespace {

using Telemetry = VernaloScreenRecordingTelemetry;

// Rounded up: a retry timed to the moment the bank holds the estimate again must not fire a
// nanosecond early and be refused once more.
platform::Clock::Duration toDuration(double seconds) {
  return std::chrono::ceil<platform::Clock::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<VernaloCaptureScheduler> VernaloCaptureScheduler::create(
    double throttleMs, VernaloTimeBank& timeBank, VernaloScreenRecordingTelemetry& telemetry,
    VernaloScreenRecordingMode mode, IsGateActive isGateActive, PerformCapture performCapture,
    const VernaloScreenRecordingSignposting& signposts, Now now, Post post) {
  // make_shared cannot reach the private constructor. Ownership by a shared_ptr is required,
  // because timers and posted passes find the scheduler through weak_from_this().
  return std::shared_ptr<VernaloCaptureScheduler>(new VernaloCaptureScheduler(
      throttleMs, timeBank, telemetry, mode, std::move(isGateActive), std::move(performCapture),
      signposts, std::move(now), std::move(post)));
}

VernaloCaptureScheduler::VernaloCaptureScheduler(
    double throttleMs, VernaloTimeBank& timeBank, VernaloScreenRecordingTelemetry& telemetry,
    VernaloScreenRecordingMode mode, IsGateActive isGateActive, PerformCapture performCapture,
    const VernaloScreenRecordingSignposting& signposts, Now now, Post post)
    : throttleInterval_(throttleMs / 1000),
      timeBank_(timeBank),
      telemetry_(telemetry),
      signposts_(signposts),
      mode_(mode),
      isGateActive_(std::move(isGateActive)),
      performCapture_(std::move(performCapture)),
      now_(now ? std::move(now) : Now([] {
        return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
      })),
      post_(post ? std::move(post) : Post([](std::function<void()> block) {
        platform::DispatchQueue::main().async(std::move(block));
      })) {}

VernaloCaptureScheduler::~VernaloCaptureScheduler() {
  if (windowTimer_) windowTimer_->cancel();
  if (forcedRetryTimer_) forcedRetryTimer_->cancel();
}

bool VernaloCaptureScheduler::isForced(VernaloTriggerSource source) {
  return forcedReason(source).has_value();
}

std::optional<VernaloCaptureScheduler::ForcedReason> VernaloCaptureScheduler::forcedReason(
    VernaloTriggerSource source) {
  switch (source) {
    case VernaloTriggerSource::keyboard:
      return ForcedReason::keyboard;
    case VernaloTriggerSource::orientation:
      return ForcedReason::orientation;
    // Both sources share one reason, so a new window also gets the treatment capturePass() gives a
    // new screen: it is charged to the bank but not refused by it.
    case VernaloTriggerSource::newWindow:
    case VernaloTriggerSource::newScreen:
      return ForcedReason::newScreen;
    case VernaloTriggerSource::foreground:
      return ForcedReason::foreground;
    case VernaloTriggerSource::layout:
    case VernaloTriggerSource::touch:
    case VernaloTriggerSource::request:
      break;
  }
  return std::nullopt;
}

void VernaloCaptureScheduler::signal(VernaloTriggerSource source) {
  if (paused_) return;
  if (isForced(source)) {
    forcedCapture(source);
    return;
  }
  // A deferred source takes over the next throttled trigger: after
  // deferForcedCapture(orientation), a layout signal runs an orientation pass.
  if (pendingForcedSource_) {
    const auto pending = *pendingForcedSource_;
    pendingForcedSource_.reset();
    forcedCapture(pending);
    return;
  }
  switch (state_) {
    case ThrottleState::idle:
      // The state leaves idle before the post, since runLeadingPass() gives up when it finds the
      // scheduler idle.
      armWindowTimer();
      state_ = ThrottleState::windowOpen;
      postLeadingPass(source);
      break;
    case ThrottleState::windowOpen:
      // With a 100 ms window, layouts at 0, 30 and 60 ms give a leading pass for the first and one
      // trailing pass at 100 ms for the other two.
      state_ = ThrottleState::windowOpenPending;
      break;
    case ThrottleState::windowOpenPending:
      break;
  }
}

void VernaloCaptureScheduler::postLeadingPass(VernaloTriggerSource source) {
  post_([weak = weak_from_this(), stamp = stops_, source] {
    if (auto self = weak.lock()) self->runLeadingPass(stamp, source);
  });
}

void VernaloCaptureScheduler::runLeadingPass(std::int64_t stamp, VernaloTriggerSource source) {
  // The stamp catches a stop() that was followed by a resume and a new signal, when neither the
  // pause flag nor the state would show it. An idle state means the window has already ended.
  if (paused_ || stops_ != stamp || state_ == ThrottleState::idle) return;
  if (pendingForcedSource_) {
    // A host request never overrides a forced source waiting for a real trigger.
    if (source == VernaloTriggerSource::request) return;
    const auto pending = *pendingForcedSource_;
    pendingForcedSource_.reset();
    forcedCapture(pending);
    return;
  }
  // forcedCapture() has already counted this trigger and armed the window, so only the pass, its
  // state and a possible retry remain.
  if (source == VernaloTriggerSource::foreground) {
    const bool dispatched = capturePass(ForcedReason::foreground);
    state_ = dispatched ? ThrottleState::windowOpen : ThrottleState::windowOpenPending;
    if (!dispatched) scheduleForcedRetry(source);
    return;
  }
  // A refused leading pass is simply dropped; the window's trailing pass may still follow.
  capturePass(std::nullopt);
}

void VernaloCaptureScheduler::forcedCapture(VernaloTriggerSource source) {
  // A new forced trigger replaces the retry of an earlier one and starts with a full allowance of
  // retries.
  cancelForcedRetry();
  forcedRetriesSpent_ = 0;
  const auto reason = forcedReason(source);
  telemetry_.count(Telemetry::Metric::keyframeForced, {{"reason", rawValue(*reason)}});
  if (source == VernaloTriggerSource::foreground) {
    armWindowTimer();
    state_ = ThrottleState::windowOpen;
    postLeadingPass(source);
    return;
  }
  // The window is armed after the pass, so the throttle interval does not include the time the
  // capture took. A refused pass leaves a trailing pass owed, which still gives the screen a
  // chance when no retry is scheduled.
  const bool dispatched = capturePass(reason);
  armWindowTimer();
  state_ = dispatched ? ThrottleState::windowOpen : ThrottleState::windowOpenPending;
  if (!dispatched) scheduleForcedRetry(source);
}

void VernaloCaptureScheduler::countDropped(Telemetry::DropReason reason) {
  telemetry_.count(Telemetry::Metric::framesDropped,
                   {{"mode", label(mode_)}, {"reason", rawValue(reason)}});
}

bool VernaloCaptureScheduler::capturePass(std::optional<ForcedReason> reason) {
  // Cleared first, so a closed gate leaves no wait behind and scheduleForcedRetry() then does
  // nothing.
  refusedRetryWait_.reset();
  if (!isGateActive_()) return false;
  if (inFlight_) {
    countDropped(Telemetry::DropReason::inFlight);
    refusedRetryWait_ = ForcedRetryWait{RetryWaitKind::fence};
    return false;
  }
  const double estimate = lastPassEstimateMs_;
  if (reason == ForcedReason::newScreen) {
    // A new screen is recorded even when the bank is empty; the bank goes no lower than empty.
    timeBank_.charge(estimate);
  } else if (!timeBank_.tryConsume(estimate)) {
    countDropped(Telemetry::DropReason::timeBank);
    timeBank_.refill();
    // With an estimate of 15 ms, 5 ms in the bank and a refill of 50 ms per second, the wait is 10
    // / 50 = 0.2 s. A refill rate of zero makes the wait infinite; none is stored then, so no
    // retry follows.
    const double deficit = estimate - timeBank_.tokensMs();
    const double wait = deficit > 0 ? deficit / timeBank_.refillPerSecondMs() : 0;
    if (std::isfinite(wait)) {
      refusedRetryWait_ =
          ForcedRetryWait{RetryWaitKind::bank, std::max(wait, kMinimumRetryWaitSeconds)};
    }
    return false;
  }
  pendingForcedSource_.reset();
  // Raised before the callback: processing may complete on the main thread while the callback
  // runs, and raising the flag afterwards would close the fence again with nothing left to open
  // it.
  inFlight_ = true;
  const double start = now_();
  const auto interval = signposts_.begin(Telemetry::PassStage::acquire);
  const auto outcome = performCapture_(reason);
  // A skipped capture has no processing to wait for, so the fence opens here.
  if (outcome == VernaloCaptureOutcome::skipped) {
    inFlight_ = false;
    refusedRetryWait_ = ForcedRetryWait{RetryWaitKind::acquire};
  }
  const double elapsedMs = (now_() - start) * 1000;
  signposts_.end(interval);
  // The pass costs its real duration rather than the estimate charged up front.
  timeBank_.settle(estimate, elapsedMs);
  // The next estimate is this duration kept within 1 to 100 ms: a pass of 400 ms is settled at 400
  // but estimated at 100 next time, so one stall does not demand a huge balance.
  lastPassEstimateMs_ = std::min(std::max(elapsedMs, 1.0), 100.0);
  telemetry_.record(Telemetry::Metric::passDurationMs, elapsedMs,
                    {{"mode", label(mode_)}, {"stage", rawValue(Telemetry::PassStage::acquire)}});
  return outcome == VernaloCaptureOutcome::dispatched;
}

std::shared_ptr<platform::DispatchWorkItem> VernaloCaptureScheduler::armTimer(
    double seconds, void (VernaloCaptureScheduler::*handler)()) {
  return platform::DispatchQueue::main().asyncAfter(toDuration(seconds),
                                                    [weak = weak_from_this(), handler] {
                                                      if (auto self = weak.lock()) {
                                                        ((*self).*handler)();
                                                      }
                                                    });
}

void VernaloCaptureScheduler::armWindowTimer() {
  // At most one window timer is live; arming again restarts the full interval.
  if (windowTimer_) windowTimer_->cancel();
  windowTimer_ = armTimer(throttleInterval_, &VernaloCaptureScheduler::handleWindowTimerFired);
}

void VernaloCaptureScheduler::handleWindowTimerFired() {
  switch (state_) {
    case ThrottleState::idle:
      break;
    case ThrottleState::windowOpen:
      if (windowTimer_) windowTimer_->cancel();
      windowTimer_.reset();
      state_ = ThrottleState::idle;
      break;
    // The trailing pass opens a window of its own, so steady triggers give about one pass per
    // interval. A pass refused by the gate or the fence is not owed again here.
    case ThrottleState::windowOpenPending: {
      const bool dispatched = capturePass(std::nullopt);
      armWindowTimer();
      // A trailing pass the bank refused is tried again at the end of the next window.
      const bool bankRefused =
          !dispatched && refusedRetryWait_ && refusedRetryWait_->kind == RetryWaitKind::bank;
      state_ = bankRefused ? ThrottleState::windowOpenPending : ThrottleState::windowOpen;
      break;
    }
  }
}

void VernaloCaptureScheduler::scheduleForcedRetry(VernaloTriggerSource source) {
  // The count runs from the last forced trigger, so one trigger leads to at most four forced
  // attempts: the first and three retries.
  if (!refusedRetryWait_ || forcedRetriesSpent_ >= kMaxForcedRetries) return;
  forcedRetriesSpent_ += 1;
  pendingForcedRetry_ = source;
  if (forcedRetryTimer_) forcedRetryTimer_->cancel();
  forcedRetryTimer_.reset();
  switch (refusedRetryWait_->kind) {
    case RetryWaitKind::bank:
      forcedRetryAwaitsFence_ = false;
      armForcedRetryTimer(refusedRetryWait_->seconds);
      break;
    // No timer is armed here, as the end of processing cannot be foreseen; completeProcessing()
    // arms it.
    case RetryWaitKind::fence:
      forcedRetryAwaitsFence_ = true;
      break;
    case RetryWaitKind::acquire:
      forcedRetryAwaitsFence_ = false;
      armForcedRetryTimer(kMinimumRetryWaitSeconds);
      break;
  }
}

void VernaloCaptureScheduler::cancelForcedRetry() {
  if (forcedRetryTimer_) forcedRetryTimer_->cancel();
  forcedRetryTimer_.reset();
  forcedRetryAwaitsFence_ = false;
  pendingForcedRetry_.reset();
}

void VernaloCaptureScheduler::armForcedRetryTimer(double seconds) {
  if (forcedRetryTimer_) forcedRetryTimer_->cancel();
  forcedRetryTimer_ = armTimer(seconds, &VernaloCaptureScheduler::handleForcedRetryFired);
}

void VernaloCaptureScheduler::handleForcedRetryFired() {
  if (forcedRetryTimer_) forcedRetryTimer_->cancel();
  forcedRetryTimer_.reset();
  if (!pendingForcedRetry_ || forcedRetryAwaitsFence_) return;
  const auto source = *pendingForcedRetry_;
  // Taken out before the pass, so that a refusal can store the source again through
  // scheduleForcedRetry().
  pendingForcedRetry_.reset();
  if (paused_) return;
  // A retry is not counted as another forced keyframe.
  const bool dispatched = capturePass(forcedReason(source));
  if (!dispatched) {
    scheduleForcedRetry(source);
    return;
  }
  // The retry stands for a trailing pass the window may have owed.
  keepWindowOpen(ThrottleState::windowOpen);
}

void VernaloCaptureScheduler::keepWindowOpen(ThrottleState target) {
  // An open window keeps its running timer, so repeated calls cannot push its end back.
  if (state_ == ThrottleState::idle) armWindowTimer();
  state_ = target;
}

void VernaloCaptureScheduler::processingDidComplete() {
  if (platform::MainLoop::isMainThread()) {
    completeProcessing();
    return;
  }
  platform::DispatchQueue::main().async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->completeProcessing();
  });
}

void VernaloCaptureScheduler::completeProcessing() {
  // Opens the fence even while paused, so a frame that finishes after stop() does not block the
  // first pass after resuming.
  inFlight_ = false;
  if (forcedRetryAwaitsFence_) {
    forcedRetryAwaitsFence_ = false;
    armForcedRetryTimer(kMinimumRetryWaitSeconds);
  }
}

void VernaloCaptureScheduler::stop() {
  paused_ = true;
  // Makes leading passes already posted stale. inFlight_ is left alone, because a dispatched frame
  // may still be in processing.
  stops_ += 1;
  if (windowTimer_) windowTimer_->cancel();
  windowTimer_.reset();
  state_ = ThrottleState::idle;
  pendingForcedSource_.reset();
  cancelForcedRetry();
  forcedRetriesSpent_ = 0;
}

void VernaloCaptureScheduler::requestTrailingPass() {
  if (paused_) return;
  // From idle, the pass comes one throttle interval later rather than at once.
  keepWindowOpen(ThrottleState::windowOpenPending);
}

void VernaloCaptureScheduler::deferForcedCapture(VernaloTriggerSource source) {
  if (paused_) return;
  cancelForcedRetry();
  forcedRetriesSpent_ = 0;
  // The latest source wins: deferring keyboard and then orientation leaves orientation. No timer
  // is armed, so it waits for a trigger or a leading pass already posted.
  pendingForcedSource_ = source;
}

}  // namespace vernalo
