/*
 * Keeps a stack of controllers in children(), the last being the top, and shows the top one's
 * view. Push and pop change the stack first and then call transition(), which makes the appearance
 * calls, places the destination's view and, when animated and shown, leaves the ending to a
 * TransitionCoordinator. Otherwise the same settling and finishing steps run at once. running_
 * refers weakly to the coordinator under way, and the methods that change the stack refuse to act
 * until it is cleared.
 */
#include "platform/ui/NavigationController.hpp"

#include <algorithm>
#include <utility>

#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/Screen.hpp"

namespace vernalo::platform {

std::shared_ptr<NavigationController> NavigationController::make(
    std::shared_ptr<ViewController> root, std::shared_ptr<const ClassInfo> cls) {
  auto nav = std::make_shared<NavigationController>(std::move(cls));
  if (root) nav->setViewControllers({std::move(root)});
  return nav;
}

NavigationController::NavigationController(std::shared_ptr<const ClassInfo> cls)
    : ViewController(cls ? std::move(cls)
                         : ClassRegistry::shared().lookup(ClassRegistry::kNavigationController)) {}

// Shows the top view here as well, since make() and others can fill the stack before there is a
// view to show it in.
void NavigationController::loadView() {
  setView(View::make(Screen::main().bounds()));
  showTopView();
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  return children().empty() ? nullptr : children().back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  // Looks one level deep: a controller presented by the presented one is not followed.
  auto top = topViewController();
  if (top && top->presentedViewController()) return top->presentedViewController();
  return top;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::appearanceChildren() const {
  if (auto top = topViewController()) return {top};
  return {};
}

void NavigationController::showTopView() { showOnlyChildView(topViewController()); }

void NavigationController::setViewControllers(
    std::vector<std::shared_ptr<ViewController>> controllers) {
  checkMainThread("NavigationController::setViewControllers");
  // A transition under way still has its settling step to run on the stack, so replacing the stack
  // now would pull it from under that step.
  if (!running_.expired()) return;
  auto oldTop = topViewController();
  const bool shown = isVisible();
  auto newTop = controllers.empty() ? nullptr : controllers.back();
  // When the top stays the same, as in going from [A, B] to [C, B], B gets no appearance calls.
  const bool topChanges = oldTop != newTop;
  if (shown && topChanges && oldTop) oldTop->beginAppearanceTransition(false, false);
  // Walks a copy, because removeFromParent() changes children() during the loop. Controllers that
  // stay are skipped, so their views are not taken out.
  for (const auto& child : std::vector(children())) {
    if (std::find(controllers.begin(), controllers.end(), child) != controllers.end()) continue;
    // Takes out only a view that sits in this container; one placed elsewhere is left where it is.
    if (auto view = child->viewIfLoaded(); view && view->superview() == viewIfLoaded())
      view->removeFromSuperview();
    child->removeFromParent();
  }
  // Each controller is taken out and added again, also those that stayed, so that children() ends
  // in the order given: [A, B] set to [B, A] leaves A on top.
  for (const auto& controller : controllers) {
    controller->removeFromParent();
    addChild(controller);
  }
  // Comes after the loop, so the new top is already a child when it is told that it will appear.
  if (shown && topChanges && newTop) newTop->beginAppearanceTransition(true, false);
  showTopView();
  if (shown && topChanges && oldTop) oldTop->endAppearanceTransition();
  if (shown && topChanges && newTop) newTop->endAppearanceTransition();
}

bool NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller,
                                              bool animated) {
  checkMainThread("NavigationController::pushViewController");
  if (!controller || !running_.expired()) return false;
  const auto& stack = children();
  // A controller can be in the stack only once, so pushing one that is already there is refused.
  if (std::find(stack.begin(), stack.end(), controller) != stack.end()) return false;
  auto from = topViewController();
  // Must come before transition(), which ends by showing whatever is then on top of the stack.
  addChild(controller);
  // A push is not interactive and so cannot be cancelled; its settling step has nothing to undo.
  transition(from, controller, animated, false, [](bool) {});
  return true;
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  checkMainThread("NavigationController::popViewController");
  // The root controller cannot be popped: with fewer than two there is nothing to go back to.
  if (!running_.expired() || children().size() < 2) return nullptr;
  auto from = topViewController();
  // `from` keeps the controller alive once it has left, and topViewController() below then gives
  // the one beneath it.
  from->removeFromParent();
  transition(from, topViewController(), animated, false, [](bool) {});
  return from;
}

std::shared_ptr<TransitionCoordinator> NavigationController::beginInteractivePop() {
  checkMainThread("NavigationController::beginInteractivePop");
  if (!running_.expired() || children().size() < 2) return nullptr;
  auto from = topViewController();
  // Read before the removal: the third of three controllers has index 2, and a cancelled pop
  // returns it there.
  const std::size_t index = children().size() - 1;
  from->removeFromParent();
  std::weak_ptr<NavigationController> weak =
      std::static_pointer_cast<NavigationController>(shared_from_this());
  return transition(from, topViewController(), true, true, [weak, from, index](bool cancelled) {
    auto self = weak.lock();
    // A pop that went through needs nothing more, as `from` left the stack before the transition
    // began.
    if (!self || !cancelled) return;
    // A cancelled pop puts the controller back where it was.
    self->children_.insert(self->children_.begin() +
                               static_cast<std::ptrdiff_t>(std::min(index, self->children_.size())),
                           from);
    // The insertion goes straight into children_, so the parent link has to be restored by hand as
    // well.
    from->parent_ = self;
  });
}

std::shared_ptr<TransitionCoordinator> NavigationController::transition(
    const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
    bool animated, bool interactive, std::function<void(bool cancelled)> settle) {
  auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
  const bool shown = isVisible() || appearance_ == Appearance::appearing;
  std::shared_ptr<TransitionCoordinator> coordinator;
  // Without a coordinator the change is settled before this method returns, and the caller gets
  // null.
  if (animated && shown) {
    coordinator = std::make_shared<TransitionCoordinator>(from, to, true, interactive,
                                                          TransitionCoordinator::kDefaultDuration);
    // Set before the appearance calls, so that a push or pop made from inside one of them is
    // refused.
    running_ = coordinator;
    setTransitionCoordinator(coordinator);
    if (from) from->setTransitionCoordinator(coordinator);
    if (to) to->setTransitionCoordinator(coordinator);
  }
  const bool animatedCalls = coordinator != nullptr;
  if (shown && from) from->beginAppearanceTransition(false, animatedCalls);
  if (shown && to) to->beginAppearanceTransition(true, animatedCalls);
  // During the transition both views are in the container, the destination on top.
  if (auto container = viewIfLoaded(); container && to) {
    auto view = to->view();
    view->setFrame(container->bounds());
    container->addSubview(view);
  }
  // Puts the stack and the shown view where the outcome leaves them. As the coordinator's first
  // completion it runs before any other, so completions see the stack the transition ends with.
  auto settleOutcome = [self, from, to, shown, settle = std::move(settle)](bool cancelled) {
    if (cancelled) {
      // The destination leaves again and the source stays.
      if (shown && to) to->beginAppearanceTransition(false, true);
      if (shown && from) from->beginAppearanceTransition(true, true);
    }
    // Settles the stack before showing its top: after a cancelled pop `from` is back on top by
    // then, so its view is the one that stays.
    settle(cancelled);
    self->showTopView();
  };
  auto finish = [self, from, to, shown](bool cancelled) {
    // The side that leaves ends first.
    const auto& leaving = cancelled ? to : from;
    const auto& staying = cancelled ? from : to;
    if (shown && leaving) leaving->endAppearanceTransition();
    if (shown && staying) staying->endAppearanceTransition();
    // Cleared after the ending calls, so with a coordinator a push made from one of those calls is
    // still refused.
    self->running_.reset();
    self->setTransitionCoordinator(nullptr);
    if (from) from->setTransitionCoordinator(nullptr);
    if (to) to->setTransitionCoordinator(nullptr);
  };
  if (coordinator) {
    // start() has to come first, as animateAlongside() refuses a coordinator that is not running.
    // The coordinator runs its completions before the block given here, so the stack is settled
    // before `finish` ends the appearance calls.
    coordinator->start([finish](const TransitionCoordinator& c) { finish(c.isCancelled()); });
    coordinator->animateAlongside(
        {}, [settleOutcome = std::move(settleOutcome)](const TransitionCoordinator& c) {
          settleOutcome(c.isCancelled());
        });
  } else {
    settleOutcome(false);
    finish(false);
  }
  return coordinator;
}

}  // namespace vernalo::platform
