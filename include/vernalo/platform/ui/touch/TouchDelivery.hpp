#pragma once
// Delivers the touches the host reports for a window (Application::sendTouches): hit tests where
// a finger goes down, keeps one Touch object per finger through its phases, hands each step to the
// gesture recognizers of the hit view's chain (the view, its superviews, the window; each view's
// recognizers in the order added), then to the first touch responder of that chain, as far as the
// recognizers let the view see it (see GestureRecognizer.hpp). Main thread only.

#include <memory>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/TouchPhase.hpp"

namespace vernalo::platform {

class Window;

class VERNALO_EXPORT TouchDelivery {
 public:
  // One step of touches in `window`:
  // - began: one new touch per point, at that point;
  // - moved / stationary: the touches down, in the order they began, move to the points given
  //   (a touch without a point stays where it is);
  // - ended / cancelled: the first touches down (as many as points are given, all of them when
  //   none are) end or are cancelled, at the points given.
  // A step other than began while no touch is down in the window is ignored.
  static void send(const std::shared_ptr<Window>& window, TouchPhase phase,
                   const std::vector<Point>& points);
  // Touches down in `window` now.
  static std::size_t touchesDown(const Window& window);
  // Tests: forgets every gesture of every window (recognizers taking part are reset).
  static void reset();
  // Two taps count as a repeat (tap count 2, 3, …) when the next begins within this time of the
  // previous lift and this distance (points) of where it lifted.
  static constexpr double kRepeatTapSeconds = 0.35;
  static constexpr double kRepeatTapDistance = 40;
};

}  // namespace vernalo::platform
