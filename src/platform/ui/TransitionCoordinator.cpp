/*
 * Times one transition between two controllers and runs its callbacks when it ends. start() enters
 * it in runningTransitions(), which keeps it alive; a plain transition books its end there, an
 * interactive one waits for finishInteractive() or cancelInteractive(). Both go through bookEnd()
 * to complete(), which runs the completions and then onEnd_. The two controllers are held weakly.
 */
#include "platform/ui/TransitionCoordinator.hpp"

#include <algorithm>
#include <utility>

#include "platform/ui/DisplayLink.hpp"
#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/ViewController.hpp"

namespace vernalo::platform {

namespace {

// The transitions under way; each leaves when it ends. Main thread.
std::vector<std::shared_ptr<TransitionCoordinator>>& runningTransitions() {
  static auto* const running = new std::vector<std::shared_ptr<TransitionCoordinator>>();
  return *running;
}

}  // namespace

// Without animation the duration is zero, so bookEnd() completes at once instead of setting a
// timer.
TransitionCoordinator::TransitionCoordinator(const std::shared_ptr<ViewController>& from,
                                             const std::shared_ptr<ViewController>& to,
                                             bool animated, bool interactive,
                                             Clock::Duration duration)
    : from_(from),
      to_(to),
      animated_(animated),
      interactive_(interactive),
      duration_(animated ? duration : Clock::Duration::zero()) {}

TransitionCoordinator::~TransitionCoordinator() {
  if (clock_ && timer_ != 0) clock_->cancel(timer_);
}

double TransitionCoordinator::transitionDuration() const {
  return std::chrono::duration<double>(duration_).count();
}

std::shared_ptr<ViewController> TransitionCoordinator::viewController(std::string_view key) const {
  if (key == kFromViewControllerKey) return from_.lock();
  if (key == kToViewControllerKey) return to_.lock();
  return nullptr;
}

bool TransitionCoordinator::animateAlongside(const Block& animation, Block completion) {
  checkMainThread("TransitionCoordinator::animateAlongside");
  // The animation block runs inside this call, while the completion waits for the end. Before
  // start() and after the end neither is taken.
  if (!running_) return false;
  if (animation) animation(*this);
  if (completion) completions_.push_back(std::move(completion));
  return true;
}

void TransitionCoordinator::notifyWhenInteractionChanges(Block handler) {
  checkMainThread("TransitionCoordinator::notifyWhenInteractionChanges");
  if (handler && running_ && interactive_) interactionHandlers_.push_back(std::move(handler));
}

void TransitionCoordinator::start(std::function<void(const TransitionCoordinator&)> onEnd) {
  checkMainThread("TransitionCoordinator::start");
  if (running_) return;
  onEnd_ = std::move(onEnd);
  // Set, with the entry in the list, before bookEnd(), which may complete at once; complete() does
  // nothing unless this is set.
  running_ = true;
  runningTransitions().push_back(shared_from_this());
  if (!interactive_) bookEnd(duration_);
}

void TransitionCoordinator::updateInteractive(double percent) {
  if (running_ && interactive_) percent_ = std::clamp(percent, 0.0, 1.0);
}

void TransitionCoordinator::finishInteractive() { endInteraction(false); }
void TransitionCoordinator::cancelInteractive() { endInteraction(true); }

void TransitionCoordinator::endInteraction(bool cancelled) {
  checkMainThread("TransitionCoordinator::endInteraction");
  // A timer already booked means the interaction has ended, so a second finish or cancel is
  // ignored.
  if (!running_ || !interactive_ || timer_ != 0) return;
  // Set before the handlers run, so they can read the outcome.
  cancelled_ = cancelled;
  // The list is emptied first, so each handler runs once and may not disturb the loop by changing
  // the list.
  for (const auto& handler : std::exchange(interactionHandlers_, {})) handler(*this);
  // Only the remaining way takes time: at 0.25 of a 0.4 s transition, cancelling takes 0.1 s and
  // finishing 0.3 s.
  const double rest = cancelled ? percent_ : 1.0 - percent_;
  bookEnd(std::chrono::duration_cast<Clock::Duration>(duration_ * rest));
}

void TransitionCoordinator::bookEnd(Clock::Duration after) {
  if (after <= Clock::Duration::zero()) {
    complete();
    return;
  }
  clock_ = Clock::shared();
  // The timer holds no strong reference, and hops to the main thread because complete() must run
  // there.
  std::weak_ptr<TransitionCoordinator> weak = weak_from_this();
  timer_ = clock_->scheduleAfter(after, [weak] {
    runOnMainThread([weak] {
      if (auto self = weak.lock()) self->complete();
    });
  });
}

void TransitionCoordinator::complete() {
  checkMainThread("TransitionCoordinator::complete");
  if (!running_) return;
  // The list may hold the last reference, and erasing it would destroy this object midway.
  auto keep = shared_from_this();
  running_ = false;
  timer_ = 0;
  std::erase(runningTransitions(), keep);
  // Completions run before onEnd_; NavigationController relies on this to settle its stack first.
  for (const auto& completion : std::exchange(completions_, {})) completion(*this);
  if (auto onEnd = std::exchange(onEnd_, {})) {
    ending_ = true;
    onEnd(*this);
    ending_ = false;
  }
}

}  // namespace vernalo::platform
