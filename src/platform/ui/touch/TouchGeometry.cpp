/*
 * Small adapters from touch handling to the view tree, with window coordinates as the common
 * input.
 */
#include "platform/ui/touch/TouchGeometry.hpp"

#include "platform/ui/View.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::platform {

Point windowPointToView(Point point, const View* view) {
  return view ? view->convertPointFrom(point, nullptr) : point;
}

std::shared_ptr<View> hitTestWindow(Window& window, Point point) { return window.hitTest(point); }

std::vector<std::shared_ptr<View>> viewChain(const std::shared_ptr<View>& view) {
  std::vector<std::shared_ptr<View>> chain;
  // Innermost view first; the vector shares ownership of each view, and a null start leaves it
  // empty.
  for (auto at = view; at; at = at->superview()) chain.push_back(at);
  return chain;
}

}  // namespace vernalo::platform
