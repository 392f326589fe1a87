/*
 * Counts taps and recognizes once enough have followed one another with the right number of
 * fingers. Each tap runs from the first finger down to the last one up, and starts_ and
 * mostTouchesThisTap_ cover that span. Between taps a timer on the shared clock runs; a new touch
 * stops it, and its expiry fails the gesture on the main thread.
 */
#include "platform/ui/touch/TapGestureRecognizer.hpp"

#include <cmath>

#include "platform/ui/DisplayLink.hpp"

namespace vernalo::platform {

TapGestureRecognizer::~TapGestureRecognizer() { cancelNextTapTimer(); }

void TapGestureRecognizer::cancelNextTapTimer() {
  if (nextTapTimer_ != 0) {
    if (auto clock = timerClock_.lock()) clock->cancel(nextTapTimer_);
  }
  nextTapTimer_ = 0;
  timerClock_.reset();
}

void TapGestureRecognizer::touchesBegan(const TouchSet& touches, const TouchEvent& event) {
  GestureRecognizer::touchesBegan(touches, event);
  if (state() != State::possible) return;
  cancelNextTapTimer();
  awaitingNextTap_ = false;
  for (const auto& touch : touches) starts_.emplace_back(touch, touch->locationInWindow());
  // Fingers may land in separate steps, so the tap is judged by the highest count it reached:
  // landing one and then another makes 2.
  mostTouchesThisTap_ = std::max(mostTouchesThisTap_, numberOfTouches());
  if (mostTouchesThisTap_ > static_cast<std::size_t>(touchesRequired_)) setState(State::failed);
}

void TapGestureRecognizer::touchesMoved(const TouchSet& touches, const TouchEvent& event) {
  GestureRecognizer::touchesMoved(touches, event);
  if (state() != State::possible) return;
  for (const auto& [weak, start] : starts_) {
    const auto touch = weak.lock();
    if (!touch) continue;
    const Point now = touch->locationInWindow();
    if (std::hypot(now.x - start.x, now.y - start.y) > allowableMovement) {
      setState(State::failed);
      return;
    }
  }
}

void TapGestureRecognizer::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
  GestureRecognizer::touchesEnded(touches, event);
  if (state() != State::possible || numberOfTouches() > 0) return;
  const bool enoughFingers = mostTouchesThisTap_ == static_cast<std::size_t>(touchesRequired_);
  starts_.clear();
  mostTouchesThisTap_ = 0;
  if (!enoughFingers) {
    setState(State::failed);
    return;
  }
  // With two taps required, the first makes 1 and starts the timer, the second makes 2 and
  // recognizes.
  if (++tapsSeen_ >= tapsRequired_) {
    setState(recognized);
    return;
  }
  // Wait for the next tap; no tap in time fails the gesture.
  awaitingNextTap_ = true;
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  auto clock = Clock::shared();
  timerClock_ = clock;
  nextTapTimer_ = clock->scheduleAfter(maximumTapInterval, [weak] {
    runOnMainThread([weak] {
      auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
      // With the flag cleared by a next touch or a reset, a timeout already queued for the main
      // thread does nothing.
      if (!self || !self->awaitingNextTap_) return;
      self->awaitingNextTap_ = false;
      self->nextTapTimer_ = 0;
      self->setState(State::failed);
    });
  });
}

void TapGestureRecognizer::reset() {
  cancelNextTapTimer();
  tapsSeen_ = 0;
  mostTouchesThisTap_ = 0;
  awaitingNextTap_ = false;
  starts_.clear();
  GestureRecognizer::reset();
}

}  // namespace vernalo::platform
