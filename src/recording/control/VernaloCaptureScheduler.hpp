#pragma once
// Decides when a capture pass runs. Every trigger that may have changed the screen comes in
// through signal(): layout, touch and request triggers are throttled (the first of a quiet moment
// gets a leading pass on the next main-queue turn, later ones inside the window collapse into one
// trailing pass when it ends); keyboard, orientation, new-window, new-screen and foreground
// triggers are forced (a pass at once, carrying a reason, then a fresh window). Each pass is paid
// for from the time bank; a forced pass that cannot run is retried up to three times, after a wait
// that depends on why it was refused.
//
// The scheduler captures nothing itself: a pass calls `performCapture`, and the frame processor
// reports the end of processing through processingDidComplete().
//
// Threads: main only, no lock; processingDidComplete() may be called from any thread and hops to
// the main queue. Timers and posted leading passes hold the scheduler weakly; leading passes are
// stamped with the stop count and do nothing after a stop().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/DispatchWorkItem.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/control/VernaloTimeBank.hpp"

namespace vernalo {

enum class VernaloTriggerSource {
  layout,
  touch,
  request,
  keyboard,
  orientation,
  newWindow,
  newScreen,
  foreground
};

enum class VernaloCaptureOutcome { dispatched, skipped };

class VernaloCaptureScheduler : public std::enable_shared_from_this<VernaloCaptureScheduler> {
 public:
  using ForcedReason = VernaloScreenRecordingTelemetry::ForcedReason;
  using IsGateActive = std::function<bool()>;
  using PerformCapture = std::function<VernaloCaptureOutcome(std::optional<ForcedReason>)>;
  // Seconds on a monotonic clock.
  using Now = std::function<double()>;
  // Runs a block on a later main-queue turn.
  using Post = std::function<void(std::function<void()>)>;

  static constexpr double kInitialPassEstimateMs = 15;
  // The shortest wait of a forced retry, and the wait after a fence or a failed acquire.
  static constexpr double kMinimumRetryWaitSeconds = 0.016;
  static constexpr std::int64_t kMaxForcedRetries = 3;

  // `timeBank`, `telemetry` and `signposts` outlive the scheduler (the install owns the first two,
  // the composition root the last). `now` defaults to the clock's uptime, `post` to an
  // asynchronous dispatch onto the main queue.
  static std::shared_ptr<VernaloCaptureScheduler> create(
      double throttleMs, VernaloTimeBank& timeBank, VernaloScreenRecordingTelemetry& telemetry,
      VernaloScreenRecordingMode mode, IsGateActive isGateActive, PerformCapture performCapture,
      const VernaloScreenRecordingSignposting& signposts, Now now = {}, Post post = {});

  VernaloCaptureScheduler(const VernaloCaptureScheduler&) = delete;
  VernaloCaptureScheduler& operator=(const VernaloCaptureScheduler&) = delete;
  ~VernaloCaptureScheduler();

  // The single entry of triggers. Main thread; inert while paused.
  void signal(VernaloTriggerSource source);
  // The last dispatched pass finished processing. Any thread: runs at once on the main thread,
  // else on a later main-queue turn (holding the scheduler weakly).
  void processingDidComplete();
  // Stops everything that leads to a pass until `setPaused(false)`. Main thread.
  void stop();
  // Owes a trailing pass at the end of the current window, opening one when none is open. Main.
  void requestTrailingPass();
  // Makes a forced source pending: the next throttled trigger (or a pending leading pass) runs a
  // forced pass with it instead. Main thread; nothing while paused.
  void deferForcedCapture(VernaloTriggerSource source);

  // Clearing it is the whole of resuming. Main thread.
  void setPaused(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }
  std::optional<VernaloTriggerSource> pendingForcedSource() const { return pendingForcedSource_; }
  // Windows armed afterwards use the new values. Main thread.
  void setThrottleMs(double throttleMs) { throttleInterval_ = throttleMs / 1000; }
  void setMode(VernaloScreenRecordingMode mode) { mode_ = mode; }
  double throttleInterval() const { return throttleInterval_; }

  // The kind of trigger and the reason a forced one carries (none for throttled ones).
  static bool isForced(VernaloTriggerSource source);
  static std::optional<ForcedReason> forcedReason(VernaloTriggerSource source);

 private:
  enum class ThrottleState { idle, windowOpen, windowOpenPending };
  enum class RetryWaitKind { bank, fence, acquire };
  struct ForcedRetryWait {
    RetryWaitKind kind;
    double seconds = 0;  // bank only
  };

  VernaloCaptureScheduler(double throttleMs, VernaloTimeBank& timeBank,
                          VernaloScreenRecordingTelemetry& telemetry,
                          VernaloScreenRecordingMode mode, IsGateActive isGateActive,
                          PerformCapture performCapture,
                          const VernaloScreenRecordingSignposting& signposts, Now now, Post post);

  void forcedCapture(VernaloTriggerSource source);
  bool capturePass(std::optional<ForcedReason> reason);
  void postLeadingPass(VernaloTriggerSource source);
  void runLeadingPass(std::int64_t stamp, VernaloTriggerSource source);
  void armWindowTimer();
  void handleWindowTimerFired();
  void scheduleForcedRetry(VernaloTriggerSource source);
  void cancelForcedRetry();
  void armForcedRetryTimer(double seconds);
  void handleForcedRetryFired();
  void completeProcessing();
  // Moves to `target` (a window state), arming a window when none is open.
  void keepWindowOpen(ThrottleState target);
  std::shared_ptr<platform::DispatchWorkItem> armTimer(double seconds,
                                                       void (VernaloCaptureScheduler::*handler)());
  void countDropped(VernaloScreenRecordingTelemetry::DropReason reason);

  double throttleInterval_;
  VernaloTimeBank& timeBank_;
  VernaloScreenRecordingTelemetry& telemetry_;
  const VernaloScreenRecordingSignposting& signposts_;
  VernaloScreenRecordingMode mode_;
  IsGateActive isGateActive_;
  PerformCapture performCapture_;
  Now now_;
  ThrottleState state_ = ThrottleState::idle;
  bool inFlight_ = false;
  bool paused_ = false;
  std::int64_t stops_ = 0;
  std::shared_ptr<platform::DispatchWorkItem> windowTimer_;
  std::optional<VernaloTriggerSource> pendingForcedSource_;
  std::optional<VernaloTriggerSource> pendingForcedRetry_;
  std::int64_t forcedRetriesSpent_ = 0;
  std::shared_ptr<platform::DispatchWorkItem> forcedRetryTimer_;
  bool forcedRetryAwaitsFence_ = false;
  std::optional<ForcedRetryWait> refusedRetryWait_;
  double lastPassEstimateMs_ = kInitialPassEstimateMs;
  Post post_;
};

}  // namespace vernalo
