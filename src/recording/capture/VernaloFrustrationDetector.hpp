#pragma once
// Finds rage taps and dead taps in the touch-downs of the touch stream.
//
// Rage tap: at least `rageTapCount` taps (the first included) within `rageRadiusDp` points of the
// first tap and no later than `rageWindowMs` after it, reported once when the window closes, with
// the number of taps counted. One window at a time; taps outside it neither count nor open one.
// Dead tap: a tap after which, up to its deadline (the tap + `deadTapMs`, both ends included), at
// least one capture reported an unchanged frame, none reported a change and no screen transition
// happened; reported at its deadline. Error taps exist in the settings' vocabulary only: nothing
// here produces one.
//
// The detector keeps no timers: it tells its next deadline and the touch stream calls
// fireDeadline() when it falls due. Every operation that takes a time first fires what fell due
// strictly before it, then applies its change, then fires what is due at that time.
//
// Threads: not safe for concurrent use; the touch stream runs every call on its queue. The
// settings function is read afresh at every decision (it takes the recording gate's lock). Times
// are wall-clock ms since 1970; sums and squares saturate instead of overflowing. Never fails.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "recording/control/VernaloFrustration.hpp"
#include "recording/control/VernaloWindowRegistry.hpp"
#include "recording/model/VernaloCaptureContracts.hpp"

namespace vernalo {

class VernaloFrustrationDetector {
 public:
  using Settings = std::function<VernaloFrustrationSettings()>;

  // One signal: the "frustration" custom event of a frustration record, with the window and the
  // recording session of the tap that caused it.
  struct Signal {
    VernaloFrustrationKind kind = VernaloFrustrationKind::rageTap;
    VernaloScreenRecordingEvent event;
    VernaloWindowKey windowKey;
    std::optional<std::string> screenRecordingSessionId;

    bool operator==(const Signal&) const = default;
  };

  enum class Transition {
    newScreen,
    windowTransition,
    orientationSettled,
    keyboardSettled,
    foregroundResume,
    background
  };

  explicit VernaloFrustrationDetector(Settings settings);

  // A touch-down at (x, y) window points. Ignored (beyond firing what is due) while the settings
  // hide touches. Signals in wire order.
  std::vector<Signal> touchStarted(double x, double y, std::int64_t timestampMs,
                                   const VernaloWindowKey& windowKey,
                                   std::optional<std::string> screenRecordingSessionId);
  // A processed frame's verdict: taps at or before its time are cancelled by a change, or have
  // seen an unchanged pass. Signals in wire order.
  std::vector<Signal> frameChangeVerdict(const VernaloFrameChangeVerdict& verdict);
  // A screen transition: a window transition or going to the background drops every tap and the
  // rage window silently; the others cancel pending dead taps and keep the rage window.
  std::vector<Signal> transitionOccurred(Transition transition, std::int64_t timestampMs);

  // The earliest of the rage window's close and the dead-tap deadlines; none when neither exists.
  std::optional<std::int64_t> pendingDeadlineMs() const;
  // Removes what falls due exactly at `deadlineMs`; gives the rage signal (if any) then the dead
  // taps in tap order, each only when its kind is on and touches are shown.
  std::vector<Signal> fireDeadline(std::int64_t deadlineMs);
  // Stable order by event time, then kind (rage, dead, error), then position.
  static std::vector<Signal> inWireOrder(std::vector<Signal> signals);

  // Drops every tap and the rage window without signals.
  void discard();

 private:
  struct RageWindow {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t anchorMs = 0;
    std::int64_t closeMs = 0;
    std::int64_t radiusSquared = 0;
    std::int64_t requiredCount = 0;
    VernaloWindowKey windowKey;
    std::optional<std::string> screenRecordingSessionId;
    std::int64_t count = 0;
  };
  struct Candidate {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t timestampMs = 0;
    VernaloWindowKey windowKey;
    std::optional<std::string> screenRecordingSessionId;
    std::int64_t deadTapDeadlineMs = 0;
    bool deadTapCancelled = false;
    bool unchangedPassSeen = false;
  };

  // Fires every pending deadline before `t` (strictly, or also at `t` when `inclusive`).
  void sweep(std::int64_t t, bool inclusive, std::vector<Signal>& into);
  void noteTap(std::int64_t x, std::int64_t y, std::int64_t t, const VernaloWindowKey& windowKey,
               const std::optional<std::string>& screenRecordingSessionId);
  // Whether a signal of `kind` may fire under the settings now.
  bool mayReport(VernaloFrustrationKind kind) const;

  Settings settings_;
  std::vector<Candidate> candidates_;
  std::optional<RageWindow> rageWindow_;
};

}  // namespace vernalo
