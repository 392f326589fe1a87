#pragma once
// A stack of view controllers; the top one's view shows. Push and pop move the stack, with or
// without an animated transition (see TransitionCoordinator); a gesture may drive a pop and
// cancel it. Main thread.

#include <memory>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/TransitionCoordinator.hpp"
#include "vernalo/platform/ui/ViewController.hpp"

namespace vernalo::platform {

class VERNALO_EXPORT NavigationController : public ViewController {
 public:
  static std::shared_ptr<NavigationController> make(std::shared_ptr<ViewController> root = nullptr,
                                                    std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit NavigationController(std::shared_ptr<const ClassInfo> cls = nullptr);

  // Bottom to top.
  std::vector<std::shared_ptr<ViewController>> viewControllers() const { return children(); }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
  std::shared_ptr<ViewController> topViewController() const;
  // What shows: the top controller's presented controller when it presents one, else the top.
  std::shared_ptr<ViewController> visibleViewController() const;

  // Pushes `controller` (refused while a transition runs or when it is on the stack already).
  bool pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
  // Pops the top controller and answers it; null with one controller or while a transition runs.
  std::shared_ptr<ViewController> popViewController(bool animated);
  // A pop driven by a gesture: answers its coordinator (interactive, animated), which the caller
  // finishes or cancels; null when there is nothing to pop or a transition runs. A cancelled pop
  // leaves the stack as it was. The stack and the shown view are where the transition leaves them
  // before any other completion of its coordinator runs (a cancelled pop's controller is back on
  // top when those completions read the stack).
  std::shared_ptr<TransitionCoordinator> beginInteractivePop();

  void loadView() override;

 protected:
  std::vector<std::shared_ptr<ViewController>> appearanceChildren() const override;

 private:
  // Moves from `from` to `to` (either may be null), calling appearance and booking the end.
  std::shared_ptr<TransitionCoordinator> transition(const std::shared_ptr<ViewController>& from,
                                                    const std::shared_ptr<ViewController>& to,
                                                    bool animated, bool interactive,
                                                    std::function<void(bool cancelled)> settle);
  void showTopView();

  std::weak_ptr<TransitionCoordinator> running_;  // the transition under way
};

}  // namespace vernalo::platform
