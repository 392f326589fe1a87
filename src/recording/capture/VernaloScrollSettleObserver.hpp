#pragma once
// Finds out where a scroll ended. At every touch-down it notes the scroll views under the finger
// with their content offsets; once the last finger lifts, the touch stream arms a poll every
// 100 ms that waits until every noted scroll view rests (not tracking, dragging or decelerating,
// and the same offset on two polls in a row) and then reports the offset of the one that moved
// furthest. A scroll still moving when the poll budget runs out is reported as it stands.
//
// Threads: main only; the poll timer runs on the main queue and holds the observer weakly.
// Scroll views are held weakly: one that goes away is dropped silently.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/DispatchTimer.hpp"
#include "platform/ui/Geometry.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/ScrollView.hpp"
#include "platform/ui/touch/Touch.hpp"

namespace vernalo {

class VernaloScrollSettleObserver
    : public std::enable_shared_from_this<VernaloScrollSettleObserver> {
 public:
  static constexpr platform::Clock::Duration kPollInterval = std::chrono::milliseconds(100);
  // The polls the touch stream grants when the last finger lifts (about 5 seconds).
  static constexpr int kPollBudget = 50;

  // `onSettle` receives the settled content offset, on the main thread.
  explicit VernaloScrollSettleObserver(std::function<void(platform::Point)> onSettle);
  ~VernaloScrollSettleObserver();
  VernaloScrollSettleObserver(const VernaloScrollSettleObserver&) = delete;
  VernaloScrollSettleObserver& operator=(const VernaloScrollSettleObserver&) = delete;

  // A finger went down: stops a poll under way (candidates stay) and notes every scroll view from
  // the touch's view (else the window's hit test at the touch) up to the window, innermost first,
  // each once.
  void gestureBegan(const platform::Touch& touch, platform::Window& window);
  // Starts polling: cancels a running poll, sets the budget to 0 (the caller then grants it with
  // setPollsRemaining), first poll one interval from now.
  void armPollTimer();
  void setPollsRemaining(int polls) { pollsRemaining_ = polls; }
  int pollsRemaining() const { return pollsRemaining_; }
  bool hasCandidates() const { return !candidates_.empty(); }
  bool isPolling() const { return pollTimer_ != nullptr; }
  // Back to idle: no poll, no budget, no candidates.
  void reset();

 private:
  struct Candidate {
    std::weak_ptr<platform::ScrollView> scrollView;
    platform::Point startOffset;
    std::optional<platform::Point> lastPolledOffset;
  };

  void cancelPoll();
  void pollOnce();
  void emitDominant();

  std::function<void(platform::Point)> onSettle_;
  std::vector<Candidate> candidates_;
  std::shared_ptr<platform::DispatchTimer> pollTimer_;
  int pollsRemaining_ = 0;
};

}  // namespace vernalo
