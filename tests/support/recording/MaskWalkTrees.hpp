#pragma once
// Small windows for the mask walk and screenshot suites: a tree written as in UiTrees.hpp, placed
// in a window of 200 × 200 points and committed, with the view kinds these suites use:
//
//   marked  a plain view whose mask mark is on (the walk blacks it out)
//   clip    a plain view that clips its subviews
//   label   a label showing "text"
//   marker  a masked SwiftUI mask marker view
//   opaque  a white opaque view (a cover's fill)
//
// Main thread only.

#include <memory>
#include <string_view>

#include "platform/ui/Animation.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/graphics/Color.hpp"
#include "recording/privacy/VernaloScreenRecordingMarkers.hpp"
#include "support/common/UiTrees.hpp"

namespace vernalo::testing {

inline std::shared_ptr<platform::View> maskWalkView(std::string_view kind, platform::Rect frame) {
  using platform::View;
  if (kind == "marked") {
    auto view = View::make(frame);
    view->setScreenRecordingMask(true);
    return view;
  }
  if (kind == "clip") {
    auto view = View::make(frame);
    view->setClipsToBounds(true);
    return view;
  }
  if (kind == "label") return platform::Label::make(frame, std::string("text"));
  if (kind == "marker") {
    auto marker = VernaloScreenRecordingMaskMarkerView::make();
    marker->setFrame(frame);
    return marker;
  }
  if (kind == "opaque") {
    auto view = View::make(frame);
    view->setBackgroundColor(std::make_shared<platform::Color>(platform::Color::white()));
    return view;
  }
  return nullptr;
}

// A key and visible window of 200 × 200 points holding the trees' roots (each a direct subview),
// committed. Tests reset the application afterwards.
template <class... Texts>
std::shared_ptr<platform::Window> maskWalkWindow(Texts... texts) {
  auto window = platform::Window::make(platform::Rect{{0, 0}, {200, 200}});
  (window->addSubview(platform::testing::tree(texts, &maskWalkView)), ...);
  window->makeKeyAndVisible();
  platform::Transaction::commit();
  return window;
}

}  // namespace vernalo::testing
