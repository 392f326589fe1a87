#pragma once
// One finger on the screen, followed through its phases.
//
// A touch is one object from the moment a finger goes down until it lifts or the system cancels
// it: the same object moves through began, moved (or stationary) and ended or cancelled, so code
// that needs an identity per finger keys on the object. Touches are made and updated by the touch
// delivery of the application (Application::sendTouches); everything else reads them. Main thread
// only.

#include <memory>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Clock.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/TouchPhase.hpp"

namespace vernalo::platform {

class View;
class Window;
class GestureRecognizer;
class TouchDelivery;

// The kind of pointer behind a touch; the numbers are the platform's own.
enum class TouchType : int { direct = 0, indirect = 1, pencil = 2, indirectPointer = 3 };

class VERNALO_EXPORT Touch {
 public:
  Touch(const Touch&) = delete;
  Touch& operator=(const Touch&) = delete;

  TouchPhase phase() const { return phase_; }
  TouchType type() const { return type_; }
  // The window the touch began in; null once that window is gone.
  std::shared_ptr<Window> window() const { return window_.lock(); }
  // The view hit when the touch began (it keeps this view through every phase, wherever the
  // finger moves); null when the hit test found none or the view is gone.
  std::shared_ptr<View> view() const { return view_.lock(); }
  // Where the finger is, and where it was at the previous phase, in window points.
  Point locationInWindow() const { return location_; }
  Point previousLocationInWindow() const { return previousLocation_; }
  // The location in `view`'s coordinate space; with a null view, in the window's.
  Point location(const View* view) const;
  // Uptime of the last change (the Clock in force).
  Clock::Duration timestamp() const { return timestamp_; }
  // Taps in quick succession at about the same place, this one included (1 for a first tap).
  int tapCount() const { return tapCount_; }
  // The recognizers that receive this touch (fixed when it began; a recognizer that ignored the
  // touch or is gone is left out).
  std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers() const;

 private:
  friend class TouchDelivery;
  Touch() = default;

  TouchPhase phase_ = TouchPhase::began;
  TouchType type_ = TouchType::direct;
  std::weak_ptr<Window> window_;
  std::weak_ptr<View> view_;
  Point location_;
  Point previousLocation_;
  Clock::Duration timestamp_{};
  int tapCount_ = 1;
  std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

// One delivery of touches: what changed in this step and every touch down in the window.
struct VERNALO_EXPORT TouchEvent {
  Clock::Duration timestamp{};
  TouchSet allTouches;
};

}  // namespace vernalo::platform
