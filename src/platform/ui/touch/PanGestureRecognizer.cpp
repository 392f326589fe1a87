/*
 * Follows the centroid of the fingers down and turns it into a translation and a velocity. The
 * began, moved and ended callbacks sample the centroid and request steps through setState. start_
 * is the origin of the translation; when a finger joins or leaves a pan that goes on, rebase moves
 * it by the centroid's jump.
 */
#include "platform/ui/touch/PanGestureRecognizer.hpp"

#include <chrono>
#include <cmath>

namespace vernalo::platform {

Point PanGestureRecognizer::translation(const View*) const {
  const Point now = location(nullptr);
  return {now.x - start_.x, now.y - start_.y};
}

void PanGestureRecognizer::setTranslation(Point translation, const View*) {
  const Point now = location(nullptr);
  start_ = {now.x - translation.x, now.y - translation.y};
}

Point PanGestureRecognizer::velocity(const View*) const { return velocity_; }

void PanGestureRecognizer::addSample(Clock::Duration time) {
  samples_.push_back({time, location(nullptr)});
  while (samples_.size() > 2 && time - samples_.front().time > velocityWindow) samples_.pop_front();
  const Sample& first = samples_.front();
  const Sample& last = samples_.back();
  const double seconds = std::chrono::duration<double>(last.time - first.time).count();
  // Average speed from the oldest kept sample to the newest: 10 units in 0.05 s give 200 per
  // second. Samples at one instant leave the old value, avoiding a division by zero.
  if (seconds > 0) {
    velocity_ = {(last.centroid.x - first.centroid.x) / seconds,
                 (last.centroid.y - first.centroid.y) / seconds};
  }
}

// Keeps the translation steady: with start x 80 and a finger at 100, a second finger at 200 moves
// the centroid to 150, so the start becomes 130 and the translation stays 20. Samples from before
// the jump would count it as speed.
void PanGestureRecognizer::rebase(Point before) {
  if (numberOfTouches() == 0) return;
  const Point after = location(nullptr);
  start_.x += after.x - before.x;
  start_.y += after.y - before.y;
  samples_.clear();
}

void PanGestureRecognizer::touchesBegan(const TouchSet& touches, const TouchEvent& event) {
  const bool first = numberOfTouches() == 0 && !started_;
  const Point before = location(nullptr);
  GestureRecognizer::touchesBegan(touches, event);
  if (first) {
    start_ = location(nullptr);
    started_ = true;
    samples_.clear();
    velocity_ = {};
  } else {
    rebase(before);
  }
  addSample(event.timestamp);
  if (numberOfTouches() > maximumTouches_ && state() == State::possible) setState(State::failed);
}

void PanGestureRecognizer::touchesMoved(const TouchSet& touches, const TouchEvent& event) {
  GestureRecognizer::touchesMoved(touches, event);
  addSample(event.timestamp);
  if (state() == State::possible) {
    if (numberOfTouches() < minimumTouches_) return;
    const Point moved = translation();
    // While the arena holds the start, the state stays possible and each later move past the
    // threshold asks again.
    if (std::hypot(moved.x, moved.y) >= hysteresis) setState(State::began);
  } else if (state() == State::began || state() == State::changed) {
    setState(State::changed);
  }
}

void PanGestureRecognizer::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
  // Sampled before the base class drops the lifting fingers, so the position still includes them.
  addSample(event.timestamp);
  const Point before = location(nullptr);
  GestureRecognizer::touchesEnded(touches, event);
  if (numberOfTouches() >= minimumTouches_) {
    rebase(before);
    return;
  }
  // The velocity stays what the fingers had as they lifted: one that rested for the whole window
  // lifts at zero.
  if (state() == State::began || state() == State::changed) {
    setState(State::ended);
  } else if (state() == State::possible) {
    setState(State::failed);
  }
}

void PanGestureRecognizer::touchesCancelled(const TouchSet& touches, const TouchEvent& event) {
  GestureRecognizer::touchesCancelled(touches, event);
}

void PanGestureRecognizer::reset() {
  started_ = false;
  samples_.clear();
  velocity_ = {};
  start_ = {};
  GestureRecognizer::reset();
}

}  // namespace vernalo::platform
