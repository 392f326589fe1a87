// The capture side of the install: capture passes, capture on and off, foreground and background,
// navigation and screen views, and the capture pair's rebuild.
#include <chrono>

#include "core/log/SdkLogger.hpp"
#include "recording/install/VernaloScreenRecordingInstall.hpp"

namespace vernalo {

using Install = VernaloScreenRecordingInstall;
using Telemetry = VernaloScreenRecordingTelemetry;
using Transition = VernaloFrustrationDetector::Transition;

// Runs one pass: the backend takes the capture from the key window and the processor receives it.
// The answer is `dispatched` only after that handover; no window or an empty acquire gives
// `skipped`.
VernaloCaptureOutcome Install::capturePass(
    std::optional<VernaloCaptureScheduler::ForcedReason> reason) {
  const auto backend = this->backend();
  const auto processor = this->processor();
  auto window = parts_.resolver->activeKeyWindow();
  if (!window) {
    parts_.telemetry->count(Telemetry::Metric::framesDropped,
                            {{"mode", label(backend->mode())}, {"reason", "window_invisible"}});
    return VernaloCaptureOutcome::skipped;
  }
  if (auto recorder = touchRecorder()) recorder->ensureAttached(window);

  VernaloCaptureContext context;
  context.nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      platform::Clock::shared()->now().time_since_epoch())
                      .count();
  const bool newScreen = reason == Telemetry::ForcedReason::newScreen;
  // A new-screen pass prefers the href kept by noteScreenAppeared(). Other passes, or a new-screen
  // pass with none kept, resolve the top controller and fall back to "Unknown".
  if (newScreen && appearedScreenHref_) {
    context.href = *appearedScreenHref_;
  } else {
    const auto top = parts_.resolver->resolveTop(*window);
    context.href = top && top->top ? top->top->className() : "Unknown";
  }
  context.forcedReason = reason;
  context.screenRecordingSessionId = parts_.sessionIdentity->current();
  context.screenName = hostScreenName_;

  auto capture = backend->acquire(window, context);
  if (!capture) return VernaloCaptureOutcome::skipped;
  // Dropped only after a successful acquire, so a skipped new-screen pass leaves the href for the
  // next attempt.
  if (newScreen) appearedScreenHref_.reset();
  processor->process(std::move(*capture));
  return VernaloCaptureOutcome::dispatched;
}

void Install::startCapturing() {
  parts_.keyboardObserver->install();
  parts_.windowObserver->install();
  // Each exchanges its host method once and stays installed while the install runs.
  parts_.redrawPublisher->install();
  parts_.appearancePublisher->install();
  if (auto recorder = touchRecorder()) recorder->install();
  parts_.scheduler->setPaused(false);
  parts_.screenChangeObserver->start();
  // Signalled last, once the sources are installed and the scheduler is no longer paused, so a
  // first capture is requested without waiting for a change on screen.
  parts_.scheduler->signal(VernaloTriggerSource::foreground);
}

// Stops the screen change observer, the scheduler and the touch recorder. The keyboard and window
// observers and both publishers are left installed, so their callbacks can still arrive after
// this.
void Install::stopCapturing() {
  appearedScreenHref_.reset();
  parts_.screenChangeObserver->stop();
  parts_.scheduler->stop();
  processor()->noteCaptureStopped();
  if (auto recorder = touchRecorder()) recorder->uninstall();
}

// The processor and the touch recorder are reset before the new session begins, so neither carries
// state from the previous one into it.
void Install::noteForeground() {
  const auto processor = this->processor();
  processor->resetDedupOnForeground();
  processor->resetForNewScreenRecordingSession(neighbours_.windows.liveKeys());
  if (auto recorder = touchRecorder()) recorder->resetForNewScreenRecordingSession();
  beginScreenRecordingSession();
}

void Install::noteBackground() {
  {
    std::lock_guard guard(*parts_.lock);
    // Counted even when the install is retired; only the gate event below depends on that.
    ++sessionEvents_;
    if (!retired()) handleAndPerform(Gate::SessionClosed{});
  }
  // Also when retired: what the closed session queued should leave while the app is away.
  nudgeForSend(*parts_.drain);
  parts_.oldLanes->request(VernaloOldLaneDrains::sendPass);
}

void Install::noteNavigation(platform::ViewController& controller) {
  // Kept for noteHostScreenView(), which compares the host's reported class with it.
  topScreenClass_ = controller.className();
  if (auto recorder = touchRecorder()) recorder->noteTransition(Transition::newScreen);
}

void Install::noteScreenAppeared(const std::string& href) {
  // Stored before the signal, so the pass that the signal leads to finds it.
  appearedScreenHref_ = href;
  parts_.scheduler->signal(VernaloTriggerSource::newScreen);
}

void Install::noteOverlaySettled() {
  if (!parts_.gate->capturing()) return;
  // With no href kept, the next new-screen pass resolves the top screen itself.
  appearedScreenHref_.reset();
  parts_.scheduler->signal(VernaloTriggerSource::newScreen);
}

void Install::noteHostScreenView(const std::string& screenClass,
                                 const std::optional<std::string>& screenName) {
  // Set before the early returns, so later captures carry the name even when the view is already
  // known. If navigation recorded "CartController" and the host then reports that class, only the
  // name changes and no second transition is noted.
  hostScreenName_ = screenName;
  if (topScreenClass_ == screenClass) return;
  if (parts_.resolver->echoes(screenClass)) return;
  if (auto recorder = touchRecorder()) recorder->noteTransition(Transition::newScreen);
  appearedScreenHref_.reset();
  if (!parts_.scheduler->paused())
    parts_.scheduler->deferForcedCapture(VernaloTriggerSource::newScreen);
}

void Install::rebuildPair(VernaloScreenRecordingMode mode) {
  auto config = latestConfig_;
  config.mode = mode;
  // The new pair is in place before the old one is handed on for release on the processing queue.
  auto old = std::exchange(
      pair_, VernaloCapturePair::build(config,
                                       {parts_.telemetry, parts_.gate, parts_.privacyPolicy,
                                        parts_.envelopeBuilder, parts_.link},
                                       neighbours_));
  const std::int64_t fallbackMs = mode == VernaloScreenRecordingMode::wireframe ? 250 : 1000;
  // With throttleMs 0 in wireframe mode the window is 250 ms; with 400 it is 400 ms in either
  // mode.
  const std::int64_t throttleMs =
      latestConfig_.throttleMs >= 1 ? latestConfig_.throttleMs : fallbackMs;
  parts_.scheduler->setThrottleMs(static_cast<double>(throttleMs));
  parts_.scheduler->setMode(mode);
  releaseOnProcessingQueue(std::move(old), neighbours_.processing);
  lr.info([mode] {
    return std::string("Screen recording: the session starts in ") + label(mode) +
           " mode; the capture pair was rebuilt";
  });
}

}  // namespace vernalo
