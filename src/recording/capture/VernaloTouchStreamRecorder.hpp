#pragma once
// Turns the touches people make on the app's windows into touch records and frustration records.
//
// On the main thread it observes every window's touches, gives each finger (each platform Touch
// object) a pointer id, leaves out touches on masked views (a finger that goes down on one stays
// out until it lifts), thins moves to one per 50 ms per finger, keeps the count of fingers down
// and notes the scroll views under them. On the touch queue it batches the samples (a touch-move
// batch closes 500 ms after its first move), feeds every touch-down, frame verdict and screen
// transition to the frustration detector, runs the one-shot timers of both, and hands the
// resulting events to the envelope builder; frustration envelopes of a delivery go out before its
// touch envelope. When the builder gives no envelope the events are dropped, not retried; at a
// reset or an uninstall open batches and pending frustration are discarded, not emitted.
//
// Threads: install(), ensureAttached(), uninstall(), resetForNewScreenRecordingSession() and the
// touch handling on the main thread, with the main-thread state; the batcher, the detector, both
// timers, envelope building, telemetry and every call of `emit` on the touch queue. Work crosses
// only by asynchronous dispatch in order; no lock is taken here (the builder takes its own).
// noteFrameChangeVerdict() and noteTransition() may be called from any thread: they only enqueue.
//
// Lifetime: owned through a shared_ptr (make()); everything that runs later holds it weakly and
// does nothing once it is gone. The owner calls uninstall() on the main thread before releasing
// it. A step already running on the touch queue holds the recorder until it ends, and the owner
// cannot wait for it; so the recorder shares the builder and the telemetry that such a step goes
// on to use (the builder borrows that same telemetry). The registry and the notification centre
// are the composition root's and must outlive it; the queue is shared through the touch queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/touch/Touch.hpp"
#include "recording/capture/VernaloEnvelopeBuilder.hpp"
#include "recording/capture/VernaloFrustrationDetector.hpp"
#include "recording/capture/VernaloScreenRecordingTouchQueue.hpp"
#include "recording/capture/VernaloScrollSettleObserver.hpp"
#include "recording/capture/VernaloTouchBatching.hpp"
#include "recording/capture/VernaloTouchObservation.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"

namespace vernalo {

class VernaloTouchStreamRecorder : public std::enable_shared_from_this<VernaloTouchStreamRecorder> {
 public:
  // What the install gives the recorder. Each may be empty (then it does nothing, returns none or
  // false, and `now` falls back to the wall clock in force).
  struct Callbacks {
    // The current recording session's id; none once the install is closed. Main thread.
    std::function<std::optional<std::string>()> screenRecordingSessionId;
    // The effective frustration settings; read by the detector at every decision. Touch queue.
    std::function<VernaloFrustrationSettings()> frustrationSettings;
    // Hands a finished record to the install. Touch queue.
    std::function<void(VernaloScreenRecordingEnvelope)> emit;
    // Touch activity happened (the capture scheduler's touch trigger). Main thread.
    std::function<void()> onActivity;
    // The last finger lifted. Main thread.
    std::function<void()> onGestureEnded;
    // Whether a touch at `point` (window coordinates) must be left out. Main thread.
    std::function<bool(const platform::Window&, platform::Point)> isTouchMasked;
    // Wall-clock ms since 1970. Main thread and touch queue.
    std::function<std::int64_t()> now;
  };

  static constexpr std::int64_t kBatchWindowMs = VernaloTouchBatcher::kBatchWindowMs;
  static constexpr int kSettlePollBudget = VernaloScrollSettleObserver::kPollBudget;

  // `envelopeBuilder` must borrow `telemetry` (or a telemetry that outlives it). Neither is null.
  static std::shared_ptr<VernaloTouchStreamRecorder> make(
      std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder,
      std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
      VernaloWindowRegistry& windowRegistry, VernaloScreenRecordingTouchQueue& touchQueue,
      platform::NotificationCenter& center, Callbacks callbacks);
  VernaloTouchStreamRecorder(std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder,
                             std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry,
                             VernaloWindowRegistry& windowRegistry,
                             VernaloScreenRecordingTouchQueue& touchQueue,
                             platform::NotificationCenter& center, Callbacks callbacks);
  VernaloTouchStreamRecorder(const VernaloTouchStreamRecorder&) = delete;
  VernaloTouchStreamRecorder& operator=(const VernaloTouchStreamRecorder&) = delete;

  // Starts observing every window's touches. Observing already: nothing. Main thread.
  void install();
  // Puts a recognizer on `window` when observing and it has none of ours (each capture pass, with
  // the active key window). Main thread.
  void ensureAttached(const std::shared_ptr<platform::Window>& window);
  // Stops observing and clears every touch state; the queue side is discarded. Pointer ids keep
  // counting. Main thread.
  void uninstall();
  // A new recording session: forgets suppression, thinning and scroll candidates and discards the
  // queue side; fingers that are down keep their pointer ids. Main thread.
  void resetForNewScreenRecordingSession();
  // A processed frame's verdict for dead-tap detection. Any thread.
  void noteFrameChangeVerdict(const VernaloFrameChangeVerdict& verdict);
  // A screen transition, timed now. Any thread.
  void noteTransition(VernaloFrustrationDetector::Transition transition);

  // Main-thread read-outs.
  int activeTouchCount() const { return activeTouchCount_; }
  std::int64_t nextPointerId() const { return nextPointerId_; }
  std::optional<VernaloWindowKey> currentWindowKey() const { return currentWindowKey_; }
  const std::shared_ptr<VernaloTouchWindowObserver>& windowObserver() const {
    return windowObserver_;
  }
  const std::shared_ptr<VernaloScrollSettleObserver>& settleObserver() const {
    return settleObserver_;
  }
  // The queue the recorder works on (tests wait on it).
  platform::DispatchQueue& queue() const { return *queue_; }

 private:
  using Timer = std::shared_ptr<platform::DispatchWorkItem>;
  using Fire = std::function<void(VernaloTouchStreamRecorder&, std::int64_t deadlineMs)>;

  // Main thread.
  void handleTouches(const platform::TouchSet& touches);
  std::int64_t pointerId(const std::shared_ptr<platform::Touch>& touch);
  bool isMasked(const platform::Window& window, platform::Point point) const;
  void scrollDidSettle(platform::Point offset);
  void discardStreamState();
  std::int64_t nowMs() const;

  // Touch queue.
  void processDelivery(const std::vector<VernaloTouchSample>& samples,
                       const VernaloWindowKey& windowKey,
                       const std::optional<std::string>& screenRecordingSessionId);
  void rearmFlushTimer(const VernaloWindowKey& windowKey,
                       const std::optional<std::string>& screenRecordingSessionId);
  void rearmFrustrationTimer();
  Timer armedTimer(std::optional<std::int64_t> deadlineMs, Fire fire);
  void emitTouch(const VernaloWindowKey& windowKey, std::vector<VernaloScreenRecordingEvent> events,
                 const std::optional<std::string>& screenRecordingSessionId);
  void emitFrustration(std::vector<VernaloFrustrationDetector::Signal> signals);
  VernaloFrustrationSettings frustrationSettings() const;

  // The telemetry is declared first so that it outlives the builder, which borrows it.
  const std::shared_ptr<VernaloScreenRecordingTelemetry> telemetry_;
  const std::shared_ptr<VernaloEnvelopeBuilder> envelopeBuilder_;
  VernaloWindowRegistry& windowRegistry_;
  platform::NotificationCenter& center_;
  const Callbacks callbacks_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  // Touch queue only.
  VernaloTouchBatcher batcher_;
  VernaloFrustrationDetector frustration_;
  Timer flushTimer_;
  Timer frustrationTimer_;

  // Main thread only.
  std::shared_ptr<VernaloTouchWindowObserver> windowObserver_;
  std::shared_ptr<VernaloScrollSettleObserver> settleObserver_;
  // Keyed by the Touch object's identity (weakly: a touch never seen lifting cannot alias a new
  // one).
  std::map<std::weak_ptr<platform::Touch>, std::int64_t, std::owner_less<>> pointerIds_;
  std::int64_t nextPointerId_ = 0;
  int activeTouchCount_ = 0;
  std::optional<VernaloWindowKey> currentWindowKey_;
  std::unordered_set<std::int64_t> suppressedPointers_;
  VernaloTouchKeepRule keepRule_;
};

}  // namespace vernalo
