/*
 * Holds what the host reports about its display and hands out copies. Bounds, scale and
 * orientation share one mutex, because a turn changes bounds and orientation together; the idiom
 * and the style are separate atomics.
 */
#include "platform/ui/Screen.hpp"

#include <cmath>

#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo::platform {

Screen& Screen::main() {
  // Never destroyed: read by work that may still run while the process exits.
  static auto* screen = new Screen();
  return *screen;
}

Rect Screen::bounds() const {
  std::lock_guard lock(mutex_);
  return bounds_;
}

double Screen::scale() const {
  std::lock_guard lock(mutex_);
  return scale_;
}

UserInterfaceIdiom Screen::traitUserInterfaceIdiom() const { return idiom_.load(); }

void Screen::setBounds(Rect bounds) {
  std::lock_guard lock(mutex_);
  bounds_ = bounds;
}

void Screen::setScale(double scale) {
  // The finiteness test also catches NaN, which `scale <= 0` alone would let through.
  if (!std::isfinite(scale) || scale <= 0) return;
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

void Screen::setTraitUserInterfaceIdiom(UserInterfaceIdiom idiom) { idiom_.store(idiom); }

UserInterfaceStyle Screen::userInterfaceStyle() const { return style_.load(); }

void Screen::setUserInterfaceStyle(UserInterfaceStyle style) {
  // Unspecified is ignored, since View::traitCollection() uses this style as its last fallback.
  if (style != UserInterfaceStyle::unspecified) style_.store(style);
}

InterfaceOrientation Screen::orientation() const {
  std::lock_guard lock(mutex_);
  return orientation_;
}

namespace {

bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::landscapeLeft || o == InterfaceOrientation::landscapeRight;
}

}  // namespace

void Screen::setOrientation(InterfaceOrientation orientation) {
  {
    std::lock_guard lock(mutex_);
    if (orientation == orientation_) return;
    // Width and height swap only between upright and landscape: 1920 × 1080 becomes 1080 × 1920 on
    // going from portrait to landscapeLeft, and stays so on going on to landscapeRight.
    if (isLandscape(orientation) != isLandscape(orientation_))
      bounds_.size = {bounds_.size.height, bounds_.size.width};
    orientation_ = orientation;
  }
  // Posted without the lock: observers read the screen.
  NotificationCenter::defaultCenter().post(kOrientationDidChangeNotification);
}

// Posts no notification, even when the orientation changes.
void Screen::reset() {
  {
    std::lock_guard lock(mutex_);
    bounds_ = kDefaultBounds;
    scale_ = 1.0;
    orientation_ = InterfaceOrientation::portrait;
  }
  idiom_.store(UserInterfaceIdiom::unspecified);
  style_.store(UserInterfaceStyle::light);
}

}  // namespace vernalo::platform
