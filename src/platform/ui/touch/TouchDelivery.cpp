/*
 * Turns one step of points on a window into touch objects and passes it to gesture recognizers
 * first and to views second. A began step creates touches, fixing for each its view, its responder
 * and its recognizers; later steps are matched by order to touches still down. Recognizers get
 * their touches grouped, then the phases join the held queues of the window's arena, which decides
 * when views see them. Once no touch is down, the arena settles. State per window, including the
 * last tap, outlives a single step.
 */
#include "platform/ui/touch/TouchDelivery.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/dispatch/Clock.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/touch/GestureArena.hpp"
#include "platform/ui/touch/TouchGeometry.hpp"
#include "platform/ui/touch/TouchResponder.hpp"

namespace vernalo::platform {

namespace {

// The gesture state of one window. Main thread only, like the windows.
struct WindowGesture {
  std::weak_ptr<Window> window;
  // Compared, never dereferenced. A new window can reuse a destroyed one's address, which is why
  // findGesture also checks that the weak pointer is alive.
  const Window* key = nullptr;
  std::shared_ptr<GestureArena> arena = std::make_shared<GestureArena>();
  bool hasLastTap = false;
  Clock::Duration lastTapTime{};
  Point lastTapLocation;
  int lastTapCount = 0;
};

// Never destroyed: the main thread may still deliver touches while another thread runs the
// process's exit.
std::vector<WindowGesture>& windowGestures() {
  static auto* const gestures = new std::vector<WindowGesture>();
  return *gestures;
}

WindowGesture* findGesture(const Window& window) {
  for (auto& g : windowGestures()) {
    if (g.key == &window && !g.window.expired()) return &g;
  }
  return nullptr;
}

WindowGesture& gestureFor(const std::shared_ptr<Window>& window) {
  auto& all = windowGestures();
  std::erase_if(all, [](const WindowGesture& g) { return g.window.expired(); });
  if (auto* found = findGesture(*window)) return *found;
  WindowGesture gesture;
  gesture.window = window;
  gesture.key = window.get();
  all.push_back(std::move(gesture));
  return all.back();
}

bool allowsType(const GestureRecognizer& recognizer, TouchType type) {
  const auto& types = recognizer.allowedTouchTypes();
  return std::find(types.begin(), types.end(), type) != types.end();
}

bool isDown(const Touch& touch) {
  return touch.phase() != TouchPhase::ended && touch.phase() != TouchPhase::cancelled;
}

void handToRecognizer(GestureRecognizer& recognizer, TouchPhase phase, const TouchSet& touches,
                      const TouchEvent& event) {
  switch (phase) {
    case TouchPhase::began:
      recognizer.touchesBegan(touches, event);
      break;
    case TouchPhase::moved:
      recognizer.touchesMoved(touches, event);
      break;
    case TouchPhase::ended:
      recognizer.touchesEnded(touches, event);
      break;
    case TouchPhase::cancelled:
      recognizer.touchesCancelled(touches, event);
      break;
    case TouchPhase::stationary:
      break;
  }
}

}  // namespace

void TouchDelivery::send(const std::shared_ptr<Window>& window, TouchPhase phase,
                         const std::vector<Point>& points) {
  checkMainThread("Application::sendTouches");
  if (!window) return;
  auto& gesture = gestureFor(window);
  // A copy of the pointer keeps the arena alive if host code called below runs reset(), which
  // clears the gestures.
  const auto arena = gesture.arena;
  const auto now = Clock::shared()->uptime();

  TouchSet changed;
  if (phase == TouchPhase::began) {
    for (const Point point : points) {
      auto touch = std::shared_ptr<Touch>(new Touch());
      touch->window_ = window;
      touch->location_ = touch->previousLocation_ = point;
      touch->timestamp_ = now;
      // Compared with the last touch that ended: within both limits after a count of 1, this one
      // gets 2; otherwise counting restarts at 1.
      const bool repeat =
          gesture.hasLastTap &&
          std::chrono::duration<double>(now - gesture.lastTapTime).count() <= kRepeatTapSeconds &&
          std::hypot(point.x - gesture.lastTapLocation.x, point.y - gesture.lastTapLocation.y) <=
              kRepeatTapDistance;
      touch->tapCount_ = repeat ? gesture.lastTapCount + 1 : 1;
      const auto hit = hitTestWindow(*window, point);
      touch->view_ = hit;
      const auto chain = viewChain(hit ? hit : std::static_pointer_cast<View>(window));
      GestureArena::TouchRecord record;
      record.touch = touch;
      for (const auto& view : chain) {
        // An expired responder means none was found yet, so the first touch responder along the
        // chain wins.
        if (record.responder.expired() && dynamic_cast<TouchResponder*>(view.get())) {
          record.responder = view;
        }
        for (const auto& recognizer : gestureRecognizers(*view)) {
          // Recognizers are chosen once, as the touch begins, from the whole chain; one enabled or
          // added later gets nothing of this touch.
          if (!recognizer->isEnabled() || !allowsType(*recognizer, touch->type_)) continue;
          const auto delegate = recognizer->delegate();
          if (delegate && !delegate->gestureRecognizerShouldReceiveTouch(*recognizer, *touch)) {
            continue;
          }
          touch->recognizers_.push_back(recognizer);
        }
      }
      arena->records.push_back(std::move(record));
      changed.push_back(std::move(touch));
    }
  } else {
    // Touches keep the order in which they began, and the point at index i goes to the touch at
    // index i among those still down.
    TouchSet down;
    for (const auto& record : arena->records) {
      if (isDown(*record.touch)) down.push_back(record.touch);
    }
    const bool ending = phase == TouchPhase::ended || phase == TouchPhase::cancelled;
    // An end or cancel without points applies to every touch down, at its last location. Otherwise
    // the shorter list decides: two touches down and one ended point lift the first and leave the
    // second.
    const std::size_t count =
        ending && points.empty() ? down.size() : std::min(points.size(), down.size());
    for (std::size_t i = 0; i < count; ++i) {
      auto& touch = *down[i];
      touch.previousLocation_ = touch.location_;
      if (i < points.size()) touch.location_ = points[i];
      touch.phase_ = phase;
      touch.timestamp_ = now;
      if (phase == TouchPhase::ended) {
        gesture.hasLastTap = true;
        gesture.lastTapTime = now;
        gesture.lastTapLocation = touch.location_;
        gesture.lastTapCount = touch.tapCount_;
      }
      changed.push_back(down[i]);
    }
  }
  if (changed.empty()) return;

  // The event: every touch down, and those that changed in this step.
  TouchEvent event = arena->currentEvent(now);
  for (const auto& touch : changed) {
    if (std::find(event.allTouches.begin(), event.allTouches.end(), touch) ==
        event.allTouches.end()) {
      event.allTouches.push_back(touch);
    }
  }

  // While this is above zero, endChange does not settle, so a recognizer that finishes mid-step is
  // not reset before the rest have had their touches.
  ++arena->deliveryDepth;
  // Recognizers first, each with the touches of this step it receives.
  std::vector<std::pair<std::shared_ptr<GestureRecognizer>, TouchSet>> groups;
  for (const auto& touch : changed) {
    for (const auto& recognizer : touch->gestureRecognizers()) {
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const auto& g) { return g.first == recognizer; });
      if (group == groups.end()) {
        groups.emplace_back(recognizer, TouchSet{});
        group = std::prev(groups.end());
      }
      group->second.push_back(touch);
    }
  }
  for (const auto& [recognizer, touches] : groups) {
    // Asked again, because an action run for an earlier group may have disabled it.
    if (!recognizer->isEnabled()) continue;
    // Needed before the touches are handed over: a state change without an arena link would bypass
    // the other recognizers.
    arena->engage(recognizer);
    const auto state = recognizer->state();
    if (state == GestureRecognizerState::failed || state == GestureRecognizerState::ended ||
        state == GestureRecognizerState::cancelled) {
      continue;
    }
    handToRecognizer(*recognizer, phase, touches, event);
  }
  // Then the views, as far as the recognizers let them see this step now.
  if (phase != TouchPhase::stationary) {
    for (const auto& touch : changed) {
      auto* record = arena->record(*touch);
      if (!record || record->cancelledForView || record->finished) continue;
      if (phase == TouchPhase::cancelled && !record->beganDelivered) {
        // The view never saw this touch begin: it sees nothing of it.
        record->held.clear();
        record->finished = true;
        continue;
      }
      // Queued even when nothing delays it, so that it cannot overtake an earlier phase still
      // held.
      record->held.push_back(phase);
    }
  }
  arena->flushViewPhases();
  // Lowered first, since settleAfterLastTouch returns at once during a delivery; a nested send
  // thus leaves settling to the outer one.
  --arena->deliveryDepth;
  if (!arena->hasTouchesDown()) arena->settleAfterLastTouch();
}

std::size_t TouchDelivery::touchesDown(const Window& window) {
  const auto* gesture = findGesture(window);
  if (!gesture) return 0;
  // Records can outlast their touches while a view waits for held phases, so phases are checked
  // instead of counting records.
  return static_cast<std::size_t>(
      std::count_if(gesture->arena->records.begin(), gesture->arena->records.end(),
                    [](const auto& record) { return isDown(*record.touch); }));
}

void TouchDelivery::reset() {
  for (auto& gesture : windowGestures()) {
    // Recognizers may outlive the arenas, so they are returned to possible before the arenas go.
    for (const auto& recognizer : gesture.arena->engaged()) recognizer->reset();
  }
  windowGestures().clear();
}

void Application::sendTouches(const std::shared_ptr<Window>& window, TouchPhase phase,
                              const std::vector<Point>& points) {
  TouchDelivery::send(window, phase, points);
}

}  // namespace vernalo::platform
