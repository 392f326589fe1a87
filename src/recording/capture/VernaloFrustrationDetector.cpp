/*
 * Turns taps, frame verdicts and screen transitions into rage-tap and dead-tap signals. Each tap
 * joins a list of candidates and may open or feed the single rage window; verdicts and transitions
 * only set flags on candidates or clear everything. Signals come out of fireDeadline() alone,
 * which sweep() calls for one deadline after another, earliest first. The entry points that take
 * an event sweep before and after their own change, so the outcome depends on event times and not
 * on how late a timer calls.
 */
#include "recording/capture/VernaloFrustrationDetector.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "recording/model/VernaloWireInteger.hpp"

namespace vernalo {

namespace {

constexpr std::int64_t kCustomEvent = 5;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Two numbers of opposite sign cannot overflow when added, so the sign of b alone tells which end
// was passed.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? kMax : kMin;
}

std::int64_t saturatingSquare(std::int64_t a) {
  std::int64_t square = 0;
  if (!__builtin_mul_overflow(a, a, &square)) return square;
  return kMax;
}

// Subtracting a negative number can only overflow upwards, and subtracting a positive one only
// downwards.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? kMax : kMin;
}

VernaloScreenRecordingEvent frustrationEvent(std::int64_t atMs, json::Json payload) {
  json::Json data = json::Json::object();
  data["tag"] = "frustration";
  data["payload"] = std::move(payload);
  return {kCustomEvent, std::move(data), atMs};
}

}  // namespace

VernaloFrustrationDetector::VernaloFrustrationDetector(Settings settings)
    : settings_(std::move(settings)) {}

std::vector<VernaloFrustrationDetector::Signal> VernaloFrustrationDetector::touchStarted(
    double x, double y, std::int64_t timestampMs, const VernaloWindowKey& windowKey,
    std::optional<std::string> screenRecordingSessionId) {
  std::vector<Signal> signals;
  // Strict, so a rage window that closes exactly now is still open for this tap.
  sweep(timestampMs, false, signals);
  if (settings_().privacyTouch == VernaloScreenRecordingTouchPrivacy::show) {
    noteTap(VernaloWireInteger::rounded(x), VernaloWireInteger::rounded(y), timestampMs, windowKey,
            screenRecordingSessionId);
  }
  sweep(timestampMs, true, signals);
  return inWireOrder(std::move(signals));
}

void VernaloFrustrationDetector::noteTap(
    std::int64_t x, std::int64_t y, std::int64_t t, const VernaloWindowKey& windowKey,
    const std::optional<std::string>& screenRecordingSessionId) {
  // One copy of the settings serves the whole tap. The rage window keeps the limits it was opened
  // with, so a later settings change does not alter a window in progress.
  const VernaloFrustrationConfig config = settings_().frustration;
  if (!rageWindow_) {
    rageWindow_ = RageWindow{x,
                             y,
                             t,
                             saturatingAdd(t, config.rageWindowMs),
                             saturatingSquare(config.rageRadiusDp),
                             config.rageTapCount,
                             windowKey,
                             screenRecordingSessionId,
                             1};
  } else {
    const std::int64_t distance = saturatingAdd(saturatingSquare(saturatingSub(x, rageWindow_->x)),
                                                saturatingSquare(saturatingSub(y, rageWindow_->y)));
    // Both limits are inclusive and measured from the first tap, not the previous one. With a
    // radius of 30 the limit is 900: a tap 18 across and 24 down gives 324 + 576 = 900 and counts,
    // while 19 across gives 937 and does not.
    if (distance <= rageWindow_->radiusSquared && rageWindow_->closeMs >= t) {
      rageWindow_->count = saturatingAdd(rageWindow_->count, 1);
    }
  }
  // Every tap becomes a dead-tap candidate, whether or not the rage window counted it.
  candidates_.push_back(Candidate{x, y, t, windowKey, screenRecordingSessionId,
                                  saturatingAdd(t, config.deadTapMs), false, false});
}

std::vector<VernaloFrustrationDetector::Signal> VernaloFrustrationDetector::frameChangeVerdict(
    const VernaloFrameChangeVerdict& verdict) {
  std::vector<Signal> signals;
  sweep(verdict.timestampMs, false, signals);
  for (Candidate& candidate : candidates_) {
    // A frame taken before the tap says nothing about its effect.
    if (candidate.timestampMs > verdict.timestampMs) continue;
    if (verdict.changed) {
      // A change outweighs unchanged frames in either order, because fireDeadline() tests this
      // flag first. For a tap at 1000 with deadTapMs 500, a change at 1500 still cancels; a
      // verdict at 1501 comes too late, as the strict sweep has already settled the tap.
      candidate.deadTapCancelled = true;
    } else {
      candidate.unchangedPassSeen = true;
    }
  }
  sweep(verdict.timestampMs, true, signals);
  return inWireOrder(std::move(signals));
}

std::vector<VernaloFrustrationDetector::Signal> VernaloFrustrationDetector::transitionOccurred(
    Transition transition, std::int64_t timestampMs) {
  std::vector<Signal> signals;
  sweep(timestampMs, false, signals);
  switch (transition) {
    case Transition::windowTransition:
    case Transition::background:
      // Signals due strictly before the transition were collected by the first sweep and are still
      // returned; those due exactly at it are dropped.
      discard();
      break;
    case Transition::newScreen:
    case Transition::orientationSettled:
    case Transition::keyboardSettled:
    case Transition::foregroundResume:
      // Cancelled taps stay in the list until their deadline, where fireDeadline() removes them
      // silently.
      for (Candidate& candidate : candidates_) candidate.deadTapCancelled = true;
      break;
  }
  sweep(timestampMs, true, signals);
  return inWireOrder(std::move(signals));
}

std::optional<std::int64_t> VernaloFrustrationDetector::pendingDeadlineMs() const {
  std::optional<std::int64_t> earliest;
  if (rageWindow_) earliest = rageWindow_->closeMs;
  // Cancelled taps count too, so a deadline may pass without giving a signal.
  for (const Candidate& candidate : candidates_) {
    if (!earliest || candidate.deadTapDeadlineMs < *earliest) {
      earliest = candidate.deadTapDeadlineMs;
    }
  }
  return earliest;
}

bool VernaloFrustrationDetector::mayReport(VernaloFrustrationKind kind) const {
  const VernaloFrustrationSettings settings = settings_();
  return settings.privacyTouch == VernaloScreenRecordingTouchPrivacy::show &&
         settings.frustration.isOn(kind);
}

std::vector<VernaloFrustrationDetector::Signal> VernaloFrustrationDetector::fireDeadline(
    std::int64_t deadlineMs) {
  std::vector<Signal> signals;
  if (rageWindow_ && rageWindow_->closeMs == deadlineMs) {
    // Moved out and reset before the count is checked: a window that closes with too few taps is
    // used up as well, and the next tap opens a new one.
    const RageWindow window = std::move(*rageWindow_);
    rageWindow_.reset();
    if (window.count >= window.requiredCount && mayReport(VernaloFrustrationKind::rageTap)) {
      json::Json payload = json::Json::object();
      payload["kind"] = rawValue(VernaloFrustrationKind::rageTap);
      payload["x"] = window.x;
      payload["y"] = window.y;
      payload["count"] = window.count;
      // The event carries the deadline as its time, even when a later sweep fires it.
      signals.push_back({VernaloFrustrationKind::rageTap,
                         frustrationEvent(deadlineMs, std::move(payload)), window.windowKey,
                         window.screenRecordingSessionId});
    }
  }
  // Copied out in tap order before the erase, which removes every candidate with this deadline
  // whether or not it is reported.
  std::vector<Candidate> due;
  for (const Candidate& candidate : candidates_) {
    if (candidate.deadTapDeadlineMs == deadlineMs) due.push_back(candidate);
  }
  std::erase_if(candidates_,
                [deadlineMs](const Candidate& c) { return c.deadTapDeadlineMs == deadlineMs; });
  for (Candidate& candidate : due) {
    // Without an unchanged frame there is no evidence that the tap did nothing, so silence from
    // the capture is not reported as a dead tap.
    if (candidate.deadTapCancelled || !candidate.unchangedPassSeen ||
        !mayReport(VernaloFrustrationKind::deadTap)) {
      continue;
    }
    json::Json payload = json::Json::object();
    payload["kind"] = rawValue(VernaloFrustrationKind::deadTap);
    payload["x"] = candidate.x;
    payload["y"] = candidate.y;
    signals.push_back({VernaloFrustrationKind::deadTap,
                       frustrationEvent(deadlineMs, std::move(payload)), candidate.windowKey,
                       std::move(candidate.screenRecordingSessionId)});
  }
  return signals;
}

std::vector<VernaloFrustrationDetector::Signal> VernaloFrustrationDetector::inWireOrder(
    std::vector<Signal> signals) {
  if (signals.size() < 2) return signals;
  // Stable, so dead taps that share a deadline keep their tap order.
  std::stable_sort(signals.begin(), signals.end(), [](const Signal& a, const Signal& b) {
    if (a.event.timestamp != b.event.timestamp) return a.event.timestamp < b.event.timestamp;
    return static_cast<int>(a.kind) < static_cast<int>(b.kind);
  });
  return signals;
}

void VernaloFrustrationDetector::discard() {
  candidates_.clear();
  rageWindow_.reset();
}

void VernaloFrustrationDetector::sweep(std::int64_t t, bool inclusive, std::vector<Signal>& into) {
  // The deadline is looked up again on each turn. The loop ends because fireDeadline() removes
  // everything that falls due at the deadline it is given.
  for (auto deadline = pendingDeadlineMs();
       deadline && (*deadline < t || (inclusive && *deadline == t));
       deadline = pendingDeadlineMs()) {
    auto fired = fireDeadline(*deadline);
    into.insert(into.end(), std::make_move_iterator(fired.begin()),
                std::make_move_iterator(fired.end()));
  }
}

}  // namespace vernalo
