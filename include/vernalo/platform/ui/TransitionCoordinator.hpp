#pragma once
// The coordinator of a view-controller transition (push, pop, present, dismiss, tab change) under
// way: whether it animates, whether a gesture drives it, its length, the controllers it moves
// from and to, and alongside-animations with completions.
//
// The transition runs on the clock: an animated one ends `transitionDuration` after it starts (an
// interactive one once its gesture finishes or cancels, then after the rest of its length). When
// it ends, completions run (isCancelled tells whether it was cancelled), then the controllers get
// their did-appear and did-disappear calls. A running transition is kept by the platform (the
// controllers taking part hold it weakly) until it ends. Main thread.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Clock.hpp"

namespace vernalo::platform {

class ViewController;

class VERNALO_EXPORT TransitionCoordinator
    : public std::enable_shared_from_this<TransitionCoordinator> {
 public:
  static constexpr const char* kFromViewControllerKey = "UITransitionContextFromViewControllerKey";
  static constexpr const char* kToViewControllerKey = "UITransitionContextToViewControllerKey";
  // The platform's length of a navigation transition.
  static constexpr Clock::Duration kDefaultDuration = std::chrono::milliseconds(350);

  using Block = std::function<void(const TransitionCoordinator& context)>;

  TransitionCoordinator(const std::shared_ptr<ViewController>& from,
                        const std::shared_ptr<ViewController>& to, bool animated, bool interactive,
                        Clock::Duration duration);
  ~TransitionCoordinator();
  TransitionCoordinator(const TransitionCoordinator&) = delete;
  TransitionCoordinator& operator=(const TransitionCoordinator&) = delete;

  bool isAnimated() const { return animated_; }
  bool isInteractive() const { return interactive_; }
  bool isCancelled() const { return cancelled_; }
  bool isRunning() const { return running_; }
  // Its end's own work runs: after the completions, the controllers' did-appear and did-disappear
  // calls, which still see this coordinator as theirs.
  bool isEnding() const { return ending_; }
  // Seconds.
  double transitionDuration() const;
  // The gesture's progress, 0 … 1 (interactive transitions).
  double percentComplete() const { return percent_; }
  // The controller under kFromViewControllerKey or kToViewControllerKey; null for another key.
  std::shared_ptr<ViewController> viewController(std::string_view key) const;

  // Runs `animation` now (alongside the transition) and `completion` when it ends. Refused (false,
  // neither runs) when no transition runs any more.
  bool animateAlongside(const Block& animation, Block completion = {});
  // Runs `handler` when a gesture-driven transition finishes or cancels its interaction.
  void notifyWhenInteractionChanges(Block handler);

  // ---- the platform's side ----
  // Starts the transition: books its end on the clock (not interactive). `onEnd` runs after the
  // completions, on the main thread.
  void start(std::function<void(const TransitionCoordinator&)> onEnd);
  // Interactive: the gesture's progress.
  void updateInteractive(double percent);
  // Interactive: the gesture ends and the transition completes (or is cancelled) over the rest of
  // its length.
  void finishInteractive();
  void cancelInteractive();
  // Ends the transition now (used at its booked end).
  void complete();

 private:
  void endInteraction(bool cancelled);
  void bookEnd(Clock::Duration after);

  std::weak_ptr<ViewController> from_;
  std::weak_ptr<ViewController> to_;
  bool animated_;
  bool interactive_;
  Clock::Duration duration_;
  bool cancelled_ = false;
  bool running_ = false;
  bool ending_ = false;
  double percent_ = 0;
  std::vector<Block> completions_;
  std::vector<Block> interactionHandlers_;
  std::function<void(const TransitionCoordinator&)> onEnd_;
  std::shared_ptr<Clock> clock_;
  Clock::TimerId timer_ = 0;
};

}  // namespace vernalo::platform
