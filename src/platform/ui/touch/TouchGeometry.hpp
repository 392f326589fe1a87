#pragma once
// What the touch code reads of views: coordinate conversion from the window, the chain of
// superviews and hit testing. Main thread only.

#include <memory>
#include <vector>

#include "platform/ui/Geometry.hpp"

namespace vernalo::platform {

class View;
class Window;
class GestureRecognizer;

// `point` in window coordinates, converted into `view`'s (null: unchanged).
Point windowPointToView(Point point, const View* view);
// The view under `point` (window coordinates) that takes touches, or null.
std::shared_ptr<View> hitTestWindow(Window& window, Point point);
// `view`, its superviews, up to and including its window (or its topmost superview).
std::vector<std::shared_ptr<View>> viewChain(const std::shared_ptr<View>& view);

}  // namespace vernalo::platform
