/*
 * Loads a controller's view on first request, moves the controller through appearing and
 * disappearing, keeps the tree of parents and children, and presents one controller over another.
 * Appearance changes come as a begin call and an end call, which step appearance_ through its four
 * states and carry on to the children. Ownership runs downward: children_ and presented_ are
 * strong, while parent_, presenting_ and coordinator_ are weak. Presenting and dismissing both go
 * through runPresentation, which wraps the view change in those begin and end calls.
 */
#include "platform/ui/ViewController.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/NavigationController.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/TabBarController.hpp"
#include "platform/ui/TransitionCoordinator.hpp"
#include "platform/ui/Window.hpp"

namespace vernalo::platform {

HookToken ViewController::subscribeAppearance(std::string_view selector, AppearanceHook hook,
                                              std::string_view className) {
  return MethodHooks::shared().subscribe<AppearanceHook>(className, selector, std::move(hook));
}

std::shared_ptr<ViewController> ViewController::make(std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<ViewController>(std::move(cls));
}

ViewController::ViewController(std::shared_ptr<const ClassInfo> cls)
    : class_(cls ? std::move(cls)
                 : ClassRegistry::shared().lookup(ClassRegistry::kViewController)) {}

ViewController::~ViewController() = default;

// ---- view ----

std::shared_ptr<View> ViewController::view() {
  checkMainThread("ViewController::view");
  if (!view_) {
    // loadView must not ask for view(): view_ is still null here, so that call would enter
    // loadView again. By viewDidLoad view_ is set, so there view() simply returns it.
    loadView();
    if (!view_) setView(View::make(Screen::main().bounds()));
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  checkMainThread("ViewController::setView");
  // The old view's back link is cleared only while it still names this controller; a view that
  // another controller has since taken keeps its new link.
  if (view_ && view_->controller_.lock().get() == this) view_->controller_.reset();
  view_ = std::move(view);
  if (view_) view_->controller_ = weak_from_this();
}

void ViewController::loadView() { setView(View::make(Screen::main().bounds())); }

std::shared_ptr<Window> ViewController::viewWindow() const {
  return view_ ? view_->window() : nullptr;
}

// ---- appearance ----

void ViewController::callAppearance(const char* selector, bool animated) {
  MethodHooks::shared().dispatch<AppearanceHook>(
      *class_, selector,
      [&] {
        // Selectors are compared by their text, and whatever matches none of the first three runs
        // viewDidDisappear, so callers may pass only the four kView constants.
        if (std::strcmp(selector, kViewWillAppear) == 0) {
          viewWillAppear(animated);
        } else if (std::strcmp(selector, kViewDidAppear) == 0) {
          viewDidAppear(animated);
        } else if (std::strcmp(selector, kViewWillDisappear) == 0) {
          viewWillDisappear(animated);
        } else {
          viewDidDisappear(animated);
        }
      },
      *this, animated);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  checkMainThread("ViewController::beginAppearanceTransition");
  // Callbacks and hooks can drop the last outside reference to this controller; keep holds it
  // until the method returns.
  auto keep = shared_from_this();
  if (appearing) {
    // Repeating the current direction is ignored, but turning round midway is allowed: a
    // begin(false) while appearing gives viewWillDisappear, and the later end gives
    // viewDidDisappear with no viewDidAppear between.
    if (appearance_ == Appearance::appearing || appearance_ == Appearance::appeared) return;
    appearance_ = Appearance::appearing;
  } else {
    if (appearance_ == Appearance::disappearing || appearance_ == Appearance::disappeared) return;
    appearance_ = Appearance::disappearing;
  }
  animatedTransition_ = animated;
  if (appearing) view();  // a controller about to show has a view
  callAppearance(appearing ? kViewWillAppear : kViewWillDisappear, animated);
  for (const auto& child : appearanceChildren())
    child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  checkMainThread("ViewController::endAppearanceTransition");
  auto keep = shared_from_this();
  bool appearing = false;
  if (appearance_ == Appearance::appearing) {
    appearance_ = Appearance::appeared;
    appearing = true;
  } else if (appearance_ == Appearance::disappearing) {
    appearance_ = Appearance::disappeared;
  } else {
    return;
  }
  callAppearance(appearing ? kViewDidAppear : kViewDidDisappear, animatedTransition_);
  // Walks a copy, since a callback may add or remove children. The state test picks just the
  // children midway in the same direction, so one that got no begin call is passed over.
  const auto children = children_;
  for (const auto& child : children)
    if (child->appearance_ == (appearing ? Appearance::appearing : Appearance::disappearing))
      child->endAppearanceTransition();
}

std::vector<std::shared_ptr<ViewController>> ViewController::appearanceChildren() const {
  return children_;
}

// ---- containment ----

void ViewController::addChild(const std::shared_ptr<ViewController>& child) {
  checkMainThread("ViewController::addChild");
  if (!child || child.get() == this) return;
  for (auto up = parent(); up; up = up->parent())
    if (up == child) return;  // an ancestor as child: a cycle
  if (child->parent().get() == this) return;
  // A controller sits in one parent's list at a time, so it leaves the old one before joining this
  // one. Views and appearance calls are left alone here.
  child->removeFromParent();
  children_.push_back(child);
  child->parent_ = weak_from_this();
}

void ViewController::removeFromParent() {
  checkMainThread("ViewController::removeFromParent");
  auto up = parent();
  // Cleared before the erase, because the list entry may be the last strong reference to this
  // controller; after the erase no member is touched.
  parent_.reset();
  if (!up) return;
  auto& list = up->children_;
  auto found = std::find_if(list.begin(), list.end(), [this](auto& c) { return c.get() == this; });
  if (found != list.end()) list.erase(found);
}

std::shared_ptr<NavigationController> ViewController::navigationController() const {
  for (auto up = parent(); up; up = up->parent())
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(up)) return nav;
  return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
  for (auto up = parent(); up; up = up->parent())
    if (auto tabs = std::dynamic_pointer_cast<TabBarController>(up)) return tabs;
  return nullptr;
}

void ViewController::showOnlyChildView(const std::shared_ptr<ViewController>& shown) {
  auto container = viewIfLoaded();
  if (!container) return;
  // viewIfLoaded keeps this loop from creating views for children that were not shown yet. A null
  // shown takes every child's view out of the container.
  for (const auto& child : children_)
    if (child != shown)
      if (auto view = child->viewIfLoaded(); view && view->superview() == container)
        view->removeFromSuperview();
  if (!shown) return;
  auto view = shown->view();
  if (view->superview() != container) {
    view->setFrame(container->bounds());
    container->addSubview(view);
  }
}

// ---- transitions ----

std::shared_ptr<TransitionCoordinator> ViewController::transitionCoordinator() const {
  for (const ViewController* c = this; c != nullptr;) {
    // A child with no transition of its own finds its container's by walking up; a coordinator
    // that is neither running nor ending is passed over.
    if (auto coordinator = c->coordinator_.lock();
        coordinator && (coordinator->isRunning() || coordinator->isEnding()))
      return coordinator;
    auto up = c->parent_.lock();
    c = up.get();
  }
  return nullptr;
}

void ViewController::setTransitionCoordinator(
    const std::shared_ptr<TransitionCoordinator>& coordinator) {
  coordinator_ = coordinator;
}

// ---- presentation ----

bool ViewController::present(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion) {
  checkMainThread("ViewController::present");
  if (!controller || controller.get() == this || presented_ ||
      controller->presentingViewController())
    return false;
  if (!viewWindow()) return false;  // the platform refuses to present from a view not on screen
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  runPresentation(controller, true, animated, std::move(completion));
  return true;
}

void ViewController::dismiss(bool animated, std::function<void()> completion) {
  checkMainThread("ViewController::dismiss");
  // A presented controller can dismiss itself: the call moves to its presenter, whose presented_
  // is set, so it goes just one step. With nothing presented and no presenter, completion is not
  // called.
  if (!presented_) {
    if (auto presenter = presentingViewController())
      presenter->dismiss(animated, std::move(completion));
    return;
  }
  // If A presents B and B presents C, A.dismiss first makes B drop C without animation, and that
  // finishes before B's own transition begins.
  auto presented = presented_;
  // Whatever the presented controller presents in turn leaves with it.
  if (presented->presented_) presented->dismiss(false);
  runPresentation(presented, false, animated, std::move(completion));
}

void ViewController::runPresentation(const std::shared_ptr<ViewController>& presented,
                                     bool presenting, bool animated,
                                     std::function<void()> completion) {
  auto self = shared_from_this();
  auto window = viewWindow();
  if (!window && presented->viewIfLoaded()) window = presented->viewIfLoaded()->window();
  // Only a full-screen presentation gives the presenter appearance calls of its own, opposite in
  // direction to the presented controller's; under other styles its state stays as it was.
  const bool hidesPresenter = presented->modalStyle_ == ModalPresentationStyle::fullScreen;
  std::shared_ptr<TransitionCoordinator> coordinator;
  if (animated) {
    coordinator = std::make_shared<TransitionCoordinator>(
        presenting ? self : presented, presenting ? presented : self, true, false,
        TransitionCoordinator::kDefaultDuration);
    coordinator_ = coordinator;
    presented->coordinator_ = coordinator;
  }
  presented->beginAppearanceTransition(presenting, animated);
  if (hidesPresenter) beginAppearanceTransition(!presenting, animated);
  if (presenting && window) {
    auto view = presented->view();
    view->setFrame(window->bounds());
    window->addSubview(view);
  }
  auto finish = [self, presented, presenting, hidesPresenter,
                 completion = std::move(completion)](const TransitionCoordinator*) {
    // On dismissal the view and both links go before the did callbacks, so completion, which runs
    // last, can present again at once.
    if (!presenting) {
      if (auto view = presented->viewIfLoaded()) view->removeFromSuperview();
      self->presented_.reset();
      presented->presenting_.reset();
    }
    presented->endAppearanceTransition();
    if (hidesPresenter) self->endAppearanceTransition();
    self->coordinator_.reset();
    presented->coordinator_.reset();
    if (completion) completion();
  };
  if (coordinator) {
    coordinator->start([finish](const TransitionCoordinator& c) { finish(&c); });
  } else {
    finish(nullptr);
  }
}

}  // namespace vernalo::platform
