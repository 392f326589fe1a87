/*
 * Runs the state machine shared by gesture recognizers and keeps their tracked touches, actions
 * and attachment to a view. Touch callbacks track or untrack touches, and subclasses then request
 * steps through setState, which checks the step, the delegate and the arena before applyState
 * commits it. applyState tells the arena first and runs the actions afterwards. A step that must
 * wait for another recognizer sits in held_ while the state stays possible. reset() is the way
 * back to possible from a finished state.
 */
#include "platform/ui/touch/GestureRecognizer.hpp"

#include <algorithm>

#include "platform/ui/View.hpp"
#include "platform/ui/touch/GestureArena.hpp"
#include "platform/ui/touch/TouchGeometry.hpp"

namespace vernalo::platform {

namespace {

using State = GestureRecognizerState;

// Finished states allow no step. changed may follow changed, so each further movement can run the
// actions again. applyState does not consult this table, so its callers must pick a step that
// fits.
bool stepAllowed(State from, State to) {
  switch (from) {
    case State::possible:
      return to == State::began || to == State::ended || to == State::failed;
    case State::began:
    case State::changed:
      return to == State::changed || to == State::ended || to == State::cancelled;
    default:
      return false;
  }
}

}  // namespace

GestureRecognizer::GestureRecognizer(Action action) { addAction(std::move(action)); }

GestureRecognizer::~GestureRecognizer() = default;

GestureRecognizer::ActionToken GestureRecognizer::addAction(Action action) {
  const ActionToken token = nextToken_++;
  if (action) actions_.emplace_back(token, std::move(action));
  return token;
}

void GestureRecognizer::removeAction(ActionToken token) {
  std::erase_if(actions_, [token](const auto& entry) { return entry.first == token; });
}

void GestureRecognizer::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // A gesture under way needs cancelling; a possible one just gets no more touches while disabled,
  // because TouchDelivery skips it.
  if (!enabled && (state_ == State::began || state_ == State::changed)) {
    applyState(State::cancelled);
  }
}

void GestureRecognizer::attachToView(const std::shared_ptr<View>& view) {
  if (!view) reset();
  view_ = view;
}

void GestureRecognizer::requireToFail(const std::shared_ptr<GestureRecognizer>& other) {
  if (other && other.get() != this) requiredToFail_.push_back(other);
}

bool GestureRecognizer::waitsForFailureOf(GestureRecognizer& other) {
  if (&other == this) return false;
  for (const auto& weak : requiredToFail_) {
    if (weak.lock().get() == &other) return true;
  }
  if (shouldRequireFailure(other) || other.shouldBeRequiredToFail(*this)) return true;
  if (auto d = delegate(); d && d->gestureRecognizerShouldRequireFailureOf(*this, other)) {
    return true;
  }
  auto d = other.delegate();
  return d && d->gestureRecognizerShouldBeRequiredToFailBy(other, *this);
}

bool GestureRecognizer::mayRecognizeSimultaneously(GestureRecognizer& other) {
  if (auto d = delegate(); d && d->gestureRecognizerShouldRecognizeSimultaneously(*this, other)) {
    return true;
  }
  auto d = other.delegate();
  return d && d->gestureRecognizerShouldRecognizeSimultaneously(other, *this);
}

// Averages the tracked touches in window coordinates: (10, 20) and (30, 40) give (20, 30). With
// none left it falls back to the last centroid, so actions run after the final finger lifts still
// have a location.
Point GestureRecognizer::location(const View* view) const {
  Point centroid = lastCentroid_;
  if (!touches_.empty()) {
    centroid = {};
    for (const auto& touch : touches_) {
      centroid.x += touch->locationInWindow().x;
      centroid.y += touch->locationInWindow().y;
    }
    centroid.x /= static_cast<double>(touches_.size());
    centroid.y /= static_cast<double>(touches_.size());
  }
  return windowPointToView(centroid, view);
}

void GestureRecognizer::ignore(const std::shared_ptr<Touch>& touch) {
  if (!touch) return;
  // Ignored until reset(); Touch::gestureRecognizers leaves this recognizer out from then on, so
  // later steps of the touch do not reach it.
  ignored_.push_back(touch);
  untrack({touch});
}

bool GestureRecognizer::isIgnoring(const Touch& touch) const {
  return std::any_of(ignored_.begin(), ignored_.end(),
                     [&](const auto& weak) { return weak.lock().get() == &touch; });
}

void GestureRecognizer::track(const TouchSet& touches) {
  for (const auto& touch : touches) {
    if (!isIgnoring(*touch) &&
        std::find(touches_.begin(), touches_.end(), touch) == touches_.end()) {
      touches_.push_back(touch);
    }
  }
  if (!touches_.empty()) lastCentroid_ = location(nullptr);
}

void GestureRecognizer::untrack(const TouchSet& touches) {
  // Stored before the removal so that lifting fingers still count: two fingers at x 0 and 10 that
  // lift together leave 5.
  if (!touches_.empty()) lastCentroid_ = location(nullptr);
  for (const auto& touch : touches) std::erase(touches_, touch);
}

void GestureRecognizer::touchesBegan(const TouchSet& touches, const TouchEvent&) { track(touches); }

void GestureRecognizer::touchesMoved(const TouchSet&, const TouchEvent&) {
  if (!touches_.empty()) lastCentroid_ = location(nullptr);
}

void GestureRecognizer::touchesEnded(const TouchSet& touches, const TouchEvent&) {
  untrack(touches);
}

void GestureRecognizer::touchesCancelled(const TouchSet& touches, const TouchEvent&) {
  untrack(touches);
  if (state_ == State::began || state_ == State::changed) {
    applyState(State::cancelled);
  } else if (state_ == State::possible && touches_.empty()) {
    applyState(State::failed);
  }
}

void GestureRecognizer::reset() {
  state_ = State::possible;
  held_ = State::possible;
  touches_.clear();
  ignored_.clear();
  arena_.reset();
}

void GestureRecognizer::setState(State next) {
  if (!stepAllowed(state_, next)) return;
  if (state_ == State::possible && (next == State::began || next == State::ended)) {
    if (auto d = delegate(); d && !d->gestureRecognizerShouldBegin(*this)) {
      applyState(State::failed);
      return;
    }
    if (auto arena = arena_.lock()) {
      switch (arena->admission(*this)) {
        case GestureArena::Admission::hold:
          // The state stays possible; stateChanged retries this step when an awaited recognizer
          // fails. A single tap held at ended recognizes after the double tap it waits for has
          // failed.
          held_ = next;
          return;
        case GestureArena::Admission::refuse:
          applyState(State::failed);
          return;
        case GestureArena::Admission::proceed:
          break;
      }
    }
  }
  applyState(next);
}

void GestureRecognizer::applyState(State next) {
  const State previous = state_;
  state_ = next;
  held_ = State::possible;
  // Keep this object alive while the arena and the actions run: an action may detach it.
  auto self = weak_from_this().lock();
  auto arena = arena_.lock();
  if (arena) {
    // Opened before stateChanged and closed after the actions, so that settling cannot reset the
    // state to possible before the actions read it.
    arena->beginChange();
    arena->stateChanged(*this, previous);
  }
  // The arena may have run host code that moved this recognizer on, for example by disabling it;
  // then the outdated step runs no actions.
  if (next != State::failed && state_ == next) runActions();
  if (arena) arena->endChange();
}

void GestureRecognizer::runActions() {
  // A copy: an action may add or remove actions.
  const auto actions = actions_;
  for (const auto& [token, action] : actions) action(*this);
}

namespace {

constexpr const char* kRecognizersKey = "vernalo.gestureRecognizers";
using RecognizerList = std::vector<std::shared_ptr<GestureRecognizer>>;

}  // namespace

void addGestureRecognizer(View& view, std::shared_ptr<GestureRecognizer> recognizer) {
  if (!recognizer) return;
  // Done before the list is looked up: if the old view is this one, the recognizer moves to the
  // end instead of being listed twice. Removal also resets it.
  if (auto old = recognizer->view()) removeGestureRecognizer(*old, *recognizer);
  auto* list = view.attached().get<RecognizerList>(kRecognizersKey);
  if (!list) {
    view.attached().set(kRecognizersKey, RecognizerList{});
    list = view.attached().get<RecognizerList>(kRecognizersKey);
  }
  recognizer->attachToView(view.shared_from_this());
  list->push_back(std::move(recognizer));
}

void removeGestureRecognizer(View& view, const GestureRecognizer& recognizer) {
  auto* list = view.attached().get<RecognizerList>(kRecognizersKey);
  if (!list) return;
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (it->get() != &recognizer) continue;
    // The list may hold the last strong reference, and attachToView is still to be called.
    auto kept = *it;
    list->erase(it);
    kept->attachToView(nullptr);
    return;
  }
}

std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers(const View& view) {
  const auto* list = view.attached().get<RecognizerList>(kRecognizersKey);
  return list ? *list : RecognizerList{};
}

}  // namespace vernalo::platform
