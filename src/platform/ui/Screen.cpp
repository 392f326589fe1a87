#include "platform/ui/Screen.hpp"

#include <cmath>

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
  if (!std::isfinite(scale) || scale <= 0) return;
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

void Screen::setTraitUserInterfaceIdiom(UserInterfaceIdiom idiom) { idiom_.store(idiom); }

void Screen::reset() {
  {
    std::lock_guard lock(mutex_);
    bounds_ = kDefaultBounds;
    scale_ = 1.0;
  }
  idiom_.store(UserInterfaceIdiom::unspecified);
}

}  // namespace vernalo::platform
