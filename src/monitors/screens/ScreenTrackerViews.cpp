// The screen tracker's side of the UI layer: its two appearance subscriptions, which controllers
// are screens, their names, and the key window's top controller.

#include <vernalo/ScreenTrackable.hpp>
#include <vernalo/catalogue/ScreenEvents.hpp>

#include "core/log/SdkLogger.hpp"
#include "monitors/screens/ScreenTracker.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TabBarController.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo {
namespace {

constexpr std::string_view kControllerSuffix = "ViewController";

bool isIgnored(const std::string& className) {
  for (auto ignored : ScreenTracker::kIgnoredControllerClasses) {
    if (className == ignored) return true;
  }
  return false;
}

const ScreenTrackable* trackable(const platform::ViewController& controller) {
  return dynamic_cast<const ScreenTrackable*>(&controller);
}

}  // namespace

void ScreenTracker::setupSwizzling() {
  // Subscribers of the entries every controller dispatches through, beside any other subscriber;
  // removed when the tracker is destroyed.
  subscriptions_.push_back(platform::ViewController::subscribeAppearance(
      platform::ViewController::kViewDidAppear,
      [this](platform::ViewController& controller, bool) { viewDidAppear(controller); }));
  subscriptions_.push_back(platform::ViewController::subscribeAppearance(
      platform::ViewController::kViewDidDisappear,
      [this](platform::ViewController& controller, bool) { viewDidDisappear(controller); }));
}

void ScreenTracker::viewDidAppear(platform::ViewController& controller) {
  if (!isEnabled() || !shouldTrackViewController(controller)) return;
  const std::string name = getScreenName(controller);
  const std::string cls = className(controller);
  le.debug([&] { return "ScreenTracker: Creating ScreenView event for " + cls + " - " + name; });
  sink_.log(VernaloEventOtherScreenView(cls, name, {}));
  screenTimeTracker_.trackScreenAppear(cls, name);
}

void ScreenTracker::viewDidDisappear(platform::ViewController& controller) {
  if (!isEnabled() || !shouldTrackViewController(controller)) return;
  screenTimeTracker_.trackScreenDisappear(className(controller));
}

bool ScreenTracker::shouldTrackViewController(const platform::ViewController& controller) {
  const std::string cls = className(controller);
  if (isIgnored(cls)) return false;
  if (controller.isKindOf(platform::ClassRegistry::kNavigationController) ||
      controller.isKindOf(platform::ClassRegistry::kTabBarController)) {
    return false;
  }
  // A child counts only inside a navigation or tab container.
  if (controller.parent() && !controller.navigationController() && !controller.tabBarController()) {
    return false;
  }
  if (cls.starts_with('_')) return false;
  return controller.isViewLoaded();
}

std::string ScreenTracker::getScreenName(const platform::ViewController& controller) {
  if (const auto* named = trackable(controller)) return named->screenName();
  std::string name = className(controller);
  if (name.ends_with(kControllerSuffix)) name.resize(name.size() - kControllerSuffix.size());
  return name;
}

std::string ScreenTracker::className(const platform::ViewController& controller) {
  return controller.className();
}

std::optional<ScreenTimeTracker::Screen> ScreenTracker::topScreen() {
  std::shared_ptr<platform::Window> key;
  for (const auto& window : platform::Application::shared().windows()) {
    if (window->isKeyWindow()) {
      key = window;
      break;
    }
  }
  if (!key) return std::nullopt;
  // Navigation and tab containers lead on to what they show (nothing shown: no top); any other
  // controller to what it presents, ending at one that presents nothing.
  std::shared_ptr<platform::ViewController> top = key->rootViewController();
  while (top) {
    if (auto* navigation = dynamic_cast<platform::NavigationController*>(top.get())) {
      top = navigation->visibleViewController();
    } else if (auto* tabs = dynamic_cast<platform::TabBarController*>(top.get())) {
      top = tabs->selectedViewController();
    } else if (auto presented = top->presentedViewController()) {
      top = std::move(presented);
    } else {
      break;
    }
  }
  if (!top) return std::nullopt;
  // Here the class name is the screen name as it is, suffix and all.
  const auto* named = trackable(*top);
  return ScreenTimeTracker::Screen{className(*top), named ? named->screenName() : className(*top)};
}

}  // namespace vernalo
