/*
 * Converts a touch's window location into a view's coordinates and lists the recognizers still
 * taking part in it, leaving out those that are gone or ignore the touch.
 */
#include "platform/ui/touch/Touch.hpp"

#include "platform/ui/touch/GestureRecognizer.hpp"
#include "platform/ui/touch/TouchGeometry.hpp"

namespace vernalo::platform {

Point Touch::location(const View* view) const { return windowPointToView(location_, view); }

std::vector<std::shared_ptr<GestureRecognizer>> Touch::gestureRecognizers() const {
  std::vector<std::shared_ptr<GestureRecognizer>> out;
  for (const auto& weak : recognizers_) {
    auto recognizer = weak.lock();
    if (recognizer && !recognizer->isIgnoring(*this)) out.push_back(std::move(recognizer));
  }
  return out;
}

}  // namespace vernalo::platform
