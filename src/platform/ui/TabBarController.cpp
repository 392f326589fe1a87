/*
 * Shows one child controller at a time, the one at index selected_ in children(). Both setters
 * follow the same order when this controller is visible: begin the appearance calls, change the
 * selection, show the new view, then end the calls, the old controller first. Tab changes are not
 * animated.
 */
#include "platform/ui/TabBarController.hpp"

#include <utility>

#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/Screen.hpp"

namespace vernalo::platform {

std::shared_ptr<TabBarController> TabBarController::make(
    const std::vector<std::shared_ptr<ViewController>>& tabs,
    std::shared_ptr<const ClassInfo> cls) {
  auto controller = std::make_shared<TabBarController>(std::move(cls));
  if (!tabs.empty()) controller->setViewControllers(tabs);
  return controller;
}

TabBarController::TabBarController(std::shared_ptr<const ClassInfo> cls)
    : ViewController(cls ? std::move(cls)
                         : ClassRegistry::shared().lookup(ClassRegistry::kTabBarController)) {}

void TabBarController::loadView() {
  setView(View::make(Screen::main().bounds()));
  showSelectedView();
}

std::shared_ptr<ViewController> TabBarController::selectedViewController() const {
  // The range check covers a controller with no tabs, where selected_ is 0 but there is no child.
  return selected_ < children().size() ? children()[selected_] : nullptr;
}

std::vector<std::shared_ptr<ViewController>> TabBarController::appearanceChildren() const {
  if (auto selected = selectedViewController()) return {selected};
  return {};
}

void TabBarController::showSelectedView() { showOnlyChildView(selectedViewController()); }

void TabBarController::setViewControllers(
    const std::vector<std::shared_ptr<ViewController>>& controllers) {
  checkMainThread("TabBarController::setViewControllers");
  const bool shown = isVisible();
  // Read before the children change; the pointer keeps the old controller alive for its ending
  // call below.
  auto old = selectedViewController();
  if (shown && old) old->beginAppearanceTransition(false, false);
  // Walks a copy, as removeFromParent() changes children().
  for (const auto& child : std::vector(children())) {
    if (auto view = child->viewIfLoaded(); view && view->superview() == viewIfLoaded())
      view->removeFromSuperview();
    child->removeFromParent();
  }
  for (const auto& controller : controllers) addChild(controller);
  // New tabs start at the first one, whatever was selected before.
  selected_ = 0;
  auto now = selectedViewController();
  if (shown && now) now->beginAppearanceTransition(true, false);
  showSelectedView();
  if (shown && old) old->endAppearanceTransition();
  if (shown && now) now->endAppearanceTransition();
}

void TabBarController::setSelectedIndex(std::size_t index) {
  checkMainThread("TabBarController::setSelectedIndex");
  // With three tabs, index 3 is ignored; so is the tab already selected, which spares it needless
  // appearance calls.
  if (index >= children().size() || index == selected_) return;
  const bool shown = isVisible();
  auto old = selectedViewController();
  auto now = children()[index];
  if (shown && old) old->beginAppearanceTransition(false, false);
  if (shown) now->beginAppearanceTransition(true, false);
  // Set before showSelectedView(), which reads it, but after the beginning calls, so code run from
  // those still sees the old selection.
  selected_ = index;
  showSelectedView();
  if (shown && old) old->endAppearanceTransition();
  if (shown) now->endAppearanceTransition();
}

}  // namespace vernalo::platform
