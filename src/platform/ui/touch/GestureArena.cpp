/*
 * Settles which of the recognizers sharing a window's touches may recognize, and holds touch
 * phases back from views until those recognizers allow them. A recognizer's setState asks
 * admission first; its applyState then calls stateChanged between beginChange and endChange, which
 * can fail, cancel or release others in nested calls. Phases pass through each record's held queue
 * to flushViewPhases and deliverToView. The depth and walking counters postpone
 * settleAfterLastTouch, which resets recognizers and removes records, until no delivery or loop
 * over the records is running.
 */
#include "platform/ui/touch/GestureArena.hpp"

#include <algorithm>

#include "platform/ui/View.hpp"
#include "platform/ui/touch/TouchResponder.hpp"

namespace vernalo::platform {

namespace {

using State = GestureRecognizerState;

bool isRecognizing(State s) {
  return s == State::began || s == State::changed || s == State::ended;
}
bool isOver(State s) { return s == State::ended || s == State::cancelled || s == State::failed; }

// Counts a loop over the records for as long as it runs.
class Walk {
 public:
  explicit Walk(int& count) : count_(count) { ++count_; }
  ~Walk() { --count_; }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

 private:
  int& count_;
};

bool receives(const Touch& touch, const GestureRecognizer& recognizer) {
  const auto recognizers = touch.gestureRecognizers();
  return std::any_of(recognizers.begin(), recognizers.end(),
                     [&](const auto& r) { return r.get() == &recognizer; });
}

}  // namespace

void GestureArena::engage(const std::shared_ptr<GestureRecognizer>& recognizer) {
  std::erase_if(engaged_, [](const auto& weak) { return weak.expired(); });
  const bool known = std::any_of(engaged_.begin(), engaged_.end(),
                                 [&](const auto& weak) { return weak.lock() == recognizer; });
  if (!known) engaged_.push_back(recognizer);
  // reset() drops this link, so it is set on each engagement; without it setState would skip
  // admission and applyState would tell no rival.
  recognizer->arena_ = weak_from_this();
}

// Callers loop over this snapshot of strong references while state changes erase from engaged_ and
// run host code.
std::vector<std::shared_ptr<GestureRecognizer>> GestureArena::engaged() const {
  std::vector<std::shared_ptr<GestureRecognizer>> out;
  for (const auto& weak : engaged_) {
    if (auto r = weak.lock()) out.push_back(std::move(r));
  }
  return out;
}

GestureArena::TouchRecord* GestureArena::record(const Touch& touch) {
  for (auto& r : records) {
    if (r.touch.get() == &touch) return &r;
  }
  return nullptr;
}

bool GestureArena::hasTouchesDown() const {
  return std::any_of(records.begin(), records.end(), [](const TouchRecord& r) {
    return r.touch->phase() != TouchPhase::ended && r.touch->phase() != TouchPhase::cancelled;
  });
}

TouchEvent GestureArena::currentEvent(Clock::Duration timestamp) const {
  TouchEvent event{timestamp, {}};
  for (const auto& r : records) {
    if (r.touch->phase() != TouchPhase::ended && r.touch->phase() != TouchPhase::cancelled) {
      event.allTouches.push_back(r.touch);
    }
  }
  return event;
}

GestureArena::Admission GestureArena::admission(GestureRecognizer& recognizer) {
  bool hold = false;
  for (const auto& other : engaged()) {
    if (other.get() == &recognizer || !recognizer.waitsForFailureOf(*other)) continue;
    if (other->state() == State::possible) {
      hold = true;
    } else if (other->state() != State::failed) {
      // Refusing outranks holding: with one awaited recognizer possible and another began, the
      // answer is refuse. Cancelled counts too, since it is reached from began or changed.
      return Admission::refuse;
    }
  }
  if (hold) return Admission::hold;
  for (const auto& other : engaged()) {
    if (other.get() == &recognizer || !isRecognizing(other->state())) continue;
    if (!recognizer.mayRecognizeSimultaneously(*other) && other->canPrevent(recognizer) &&
        recognizer.canBePrevented(*other)) {
      return Admission::refuse;
    }
  }
  return Admission::proceed;
}

void GestureArena::stateChanged(GestureRecognizer& recognizer, State previous) {
  const State now = recognizer.state();
  if (previous == State::possible && (now == State::began || now == State::ended)) {
    // The view loses the touches first: what the others do next must not release held phases
    // of touches that are this recognizer's now.
    if (recognizer.cancelsTouchesInView()) {
      const Walk walk(walking_);
      // By index, because view code may append a record for a new touch: that invalidates a
      // deque's iterators but not the reference r.
      for (std::size_t i = 0; i < records.size(); ++i) {
        auto& r = records[i];
        if (r.cancelledForView || r.finished || !receives(*r.touch, recognizer)) continue;
        r.cancelledForView = true;
        r.held.clear();
        if (r.beganDelivered) deliverToView(r, TouchPhase::cancelled);
        r.finished = true;
      }
    }
    for (const auto& other : engaged()) {
      const State s = other->state();
      if (other.get() == &recognizer || isOver(s)) continue;
      // A recognizer that waited for this one has lost even if both could recognize together, so
      // this test precedes the simultaneity one.
      if (other->waitsForFailureOf(recognizer)) {
        if (s == State::possible) other->applyState(State::failed);
        continue;
      }
      if (recognizer.mayRecognizeSimultaneously(*other) || !recognizer.canPrevent(*other) ||
          !other->canBePrevented(recognizer)) {
        continue;
      }
      other->applyState(s == State::possible ? State::failed : State::cancelled);
    }
  }
  if (now == State::failed) {
    for (const auto& other : engaged()) {
      if (other.get() == &recognizer || other->state() != State::possible ||
          other->held_ == State::possible || !other->waitsForFailureOf(recognizer)) {
        continue;
      }
      // Goes through setState again, so the delegate and admission are asked anew: if a second
      // awaited recognizer is still possible, the step is simply held once more.
      other->setState(other->held_);
    }
  }
  if (isOver(now)) flushViewPhases();
}

void GestureArena::endChange() {
  // The decrement comes first so that it happens whatever the other tests say. This path also
  // settles changes made without a touch, such as a tap recognizer's timeout.
  if (--changeDepth_ > 0 || deliveryDepth > 0 || settling_ || walking_ > 0 || hasTouchesDown()) {
    return;
  }
  settleAfterLastTouch();
}

void GestureArena::settleAfterLastTouch() {
  if (settling_ || walking_ > 0 || deliveryDepth > 0) return;
  settling_ = true;
  auto keep = shared_from_this();
  auto idle = [](GestureRecognizer& r) {
    return r.state() == State::possible && r.held_ == State::possible && !r.awaitsMoreTouches();
  };
  // A recognizer that did not recognize by the time every finger lifted has failed; that may
  // release others waiting on it.
  for (const auto& r : engaged()) {
    // Failing and resetting take two passes. With two recognizers delaying a view's ended, the
    // second failure releases it through stateChanged; had the first already been reset to
    // possible, viewMustWait would keep holding it.
    if (idle(*r)) r->applyState(State::failed);
  }
  for (const auto& r : engaged()) {
    if (isOver(r->state()) || idle(*r)) {
      std::erase_if(engaged_, [&](const auto& weak) { return weak.lock() == r; });
      r->reset();
    }
  }
  flushViewPhases();
  std::erase_if(records, [](const TouchRecord& r) { return r.held.empty() && r.finished; });
  settling_ = false;
}

bool GestureArena::viewMustWait(const TouchRecord& record, TouchPhase phase) const {
  if (phase != TouchPhase::began && phase != TouchPhase::ended) return false;
  for (const auto& r : record.touch->gestureRecognizers()) {
    if (r->state() != State::possible || !r->isEnabled()) continue;
    if (phase == TouchPhase::began ? r->delaysTouchesBegan() : r->delaysTouchesEnded()) {
      return true;
    }
  }
  return false;
}

void GestureArena::flushViewPhases() {
  const Walk walk(walking_);
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto& r = records[i];
    // Stops at the first phase that must wait, so order is kept: from began, moved, ended with the
    // ended delayed, the view gets two and the last stays.
    while (!r.held.empty() && !viewMustWait(r, r.held.front())) {
      const TouchPhase phase = r.held.front();
      // Removed before delivery, since view code can re-enter this loop and would otherwise get
      // the phase twice.
      r.held.erase(r.held.begin());
      deliverToView(r, phase);
    }
  }
}

void GestureArena::deliverToView(TouchRecord& record, TouchPhase phase) {
  if (record.finished) return;
  // Marked before the view is called, and also when it never got a began and so gets no end.
  if (phase == TouchPhase::ended || phase == TouchPhase::cancelled) record.finished = true;
  if (phase != TouchPhase::began && !record.beganDelivered) return;
  if (phase == TouchPhase::began) record.beganDelivered = true;
  auto view = record.responder.lock();
  auto* responder = dynamic_cast<TouchResponder*>(view.get());
  if (!responder) return;
  const TouchSet touches{record.touch};
  const TouchEvent event = currentEvent(record.touch->timestamp());
  switch (phase) {
    case TouchPhase::began:
      responder->touchesBegan(touches, event);
      break;
    case TouchPhase::moved:
    case TouchPhase::stationary:
      responder->touchesMoved(touches, event);
      break;
    case TouchPhase::ended:
      responder->touchesEnded(touches, event);
      break;
    case TouchPhase::cancelled:
      responder->touchesCancelled(touches, event);
      break;
  }
}

}  // namespace vernalo::platform
