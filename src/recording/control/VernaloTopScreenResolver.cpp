/*
 * Walks from a window's root view controller down to the one on top and answers questions about
 * that chain. resolveTop() goes one controller deeper at a time, recording those it leaves, and
 * calls hostedContainer() when the ordinary links lead nowhere. echoes() runs the same walk on the
 * key window and compares class names. Whether a view belongs to SwiftUI is decided by the
 * function passed to the constructor, whereas an unloaded controller is judged by its class names.
 */
#include "recording/control/VernaloTopScreenResolver.hpp"

#include <utility>

#include "platform/ui/Layer.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/TabBarController.hpp"

namespace vernalo {

VernaloTopScreenResolver::VernaloTopScreenResolver(platform::Application& application,
                                                   IsSwiftUIOriginView isSwiftUIOriginView)
    : application_(application), isSwiftUIOriginView_(std::move(isSwiftUIOriginView)) {}

std::shared_ptr<platform::Window> VernaloTopScreenResolver::activeKeyWindow() const {
  for (const auto& window : application_.windows())
    if (window && window->isKeyWindow()) return window;
  return nullptr;
}

std::optional<VernaloTopScreenResolver::Top> VernaloTopScreenResolver::resolveTop(
    const platform::Window& window) const {
  auto current = window.rootViewController();
  if (!current) return std::nullopt;
  Top out;
  // The order of the tests sets the priority: a presented controller wins over a container's own
  // content, and an embedded container is tried last. A tab controller whose selected navigation
  // controller shows A ends with A as top and the path tabs, navigation.
  while (true) {
    auto next = current->presentedViewController();
    if (!next) {
      if (auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(current))
        next = navigation->visibleViewController();
    }
    if (!next) {
      if (auto tabs = std::dynamic_pointer_cast<platform::TabBarController>(current))
        next = tabs->selectedViewController();
    }
    if (!next) next = hostedContainer(*current, window);
    if (!next) break;
    // Only a controller with a successor is added, so the path never includes the top itself and
    // is empty when the root is on top.
    out.path.push_back(current);
    current = std::move(next);
  }
  out.top = std::move(current);
  return out;
}

std::shared_ptr<platform::ViewController> VernaloTopScreenResolver::hostedContainer(
    const platform::ViewController& controller, const platform::Window& window) const {
  auto view = controller.viewIfLoaded();
  if (!view || !isSwiftUIView(*view)) return nullptr;
  const auto& children = controller.children();
  // Searched from the back, so that of several matching containers the child added last wins.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    const auto& child = *it;
    const bool container = std::dynamic_pointer_cast<platform::NavigationController>(child) ||
                           std::dynamic_pointer_cast<platform::TabBarController>(child);
    if (!container) continue;
    auto childView = child->viewIfLoaded();
    // A child whose view is not loaded, or sits in another window or none, is passed over, so the
    // walk stays within the window it was asked about.
    if (childView && childView->window().get() == &window) return child;
  }
  return nullptr;
}

bool VernaloTopScreenResolver::awaitsContent(const platform::ViewController& controller) const {
  auto view = controller.viewIfLoaded();
  // Without a view there is nothing to hand to the view test, so the class decides.
  if (!view) return isSwiftUIClass(controller.classInfo());
  if (!isSwiftUIView(*view) || !view->subviews().empty()) return false;
  const auto& layer = view->layer();
  // A missing layer counts as not drawn. Contents set directly on the layer count as drawn even
  // without sublayers.
  return !layer || (layer->sublayers().empty() && !layer->contents());
}

bool VernaloTopScreenResolver::echoes(std::string_view screenClass) const {
  auto window = activeKeyWindow();
  if (!window) return false;
  auto resolved = resolveTop(*window);
  if (!resolved) return false;
  if (resolved->top->className() == screenClass) return true;
  for (const auto& controller : resolved->path)
    if (controller->className() == screenClass) return true;
  return false;
}

bool VernaloTopScreenResolver::isSwiftUIClass(const platform::ClassInfo& cls) {
  // Climbs the superclass chain, so an app's own subclass of a hosting controller matches although
  // its name contains neither text.
  for (const platform::ClassInfo* c = &cls; c; c = c->superclass.get())
    if (c->name.find("SwiftUI") != std::string::npos ||
        c->name.find("_UIHosting") != std::string::npos)
      return true;
  return false;
}

bool VernaloTopScreenResolver::isSwiftUIView(const platform::View& view) const {
  // An empty function answers false rather than throwing. hostedContainer() then finds nothing,
  // and awaitsContent() can be true only for an unloaded view.
  return isSwiftUIOriginView_ && isSwiftUIOriginView_(view);
}

}  // namespace vernalo
