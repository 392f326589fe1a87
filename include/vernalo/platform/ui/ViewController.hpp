#pragma once
// A view controller: owns a view (loaded lazily), child controllers, and the controller it
// presents; gets the appearance calls as its view enters and leaves the screen.
//
// Appearance runs through the hook entries "viewWillAppear:", "viewDidAppear:",
// "viewWillDisappear:" and "viewDidDisappear:" (signature AppearanceHook): the controller's own
// method first, then each subscriber. Containers forward appearance to the children whose views
// they show. Identity is the object: children and the presented controller are shared pointers,
// the parent and the presenting controller weak ones.
//
// Main-thread objects.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/runtime/ClassInfo.hpp"
#include "vernalo/platform/runtime/MethodHooks.hpp"
#include "vernalo/platform/ui/AttachedStorage.hpp"
#include "vernalo/platform/ui/View.hpp"

namespace vernalo::platform {

class NavigationController;
class TabBarController;
class TransitionCoordinator;

class VERNALO_EXPORT ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  static constexpr const char* kViewWillAppear = "viewWillAppear:";
  static constexpr const char* kViewDidAppear = "viewDidAppear:";
  static constexpr const char* kViewWillDisappear = "viewWillDisappear:";
  static constexpr const char* kViewDidDisappear = "viewDidDisappear:";
  using AppearanceHook = std::function<void(ViewController& controller, bool animated)>;
  // Subscribes `hook` to the appearance entry `selector` of `className` (default: every
  // controller).
  static HookToken subscribeAppearance(std::string_view selector, AppearanceHook hook,
                                       std::string_view className = ClassRegistry::kViewController);

  // A controller of class "UIViewController" unless `cls` says otherwise.
  static std::shared_ptr<ViewController> make(std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit ViewController(std::shared_ptr<const ClassInfo> cls = nullptr);
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // ---- class ----
  const ClassInfo& classInfo() const { return *class_; }
  const std::shared_ptr<const ClassInfo>& classInfoPointer() const { return class_; }
  // The unqualified class name ("HomeViewController").
  const std::string& className() const { return class_->unqualifiedName; }
  std::vector<std::string> classChain() const { return class_->classChain(); }
  bool isKindOf(std::string_view name) const { return class_->isKindOf(name); }

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  // ---- view ----
  // The view, loading it first when needed (loadView, then viewDidLoad).
  std::shared_ptr<View> view();
  std::shared_ptr<View> viewIfLoaded() const { return view_; }
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> view);
  // Makes the view; the default makes a plain view of the screen's size.
  virtual void loadView();
  virtual void viewDidLoad() {}

  // ---- appearance: the host's methods ----
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  // Whether the view is on screen (between did-appear and will-disappear… did-disappear).
  bool isVisible() const { return appearance_ == Appearance::appeared; }

  // ---- appearance: the platform's calls (through the hook entries; forwarded to the children
  // whose views show) ----
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();

  // ---- containment ----
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }
  std::shared_ptr<ViewController> parent() const { return parent_.lock(); }
  // Adds `child` (taking it from its old parent first). Its view is the container's to place.
  void addChild(const std::shared_ptr<ViewController>& child);
  void removeFromParent();
  // The nearest navigation / tab bar controller among this controller's ancestors (itself
  // excluded); null when there is none.
  std::shared_ptr<NavigationController> navigationController() const;
  std::shared_ptr<TabBarController> tabBarController() const;

  // ---- presentation ----
  enum class ModalPresentationStyle { pageSheet, fullScreen };
  // How this controller is shown when presented. A full-screen one hides its presenter (which gets
  // disappearance calls, and appearance calls again at dismissal); a page sheet does not.
  ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  // Presents `controller` over this one's window (its view on top of the window's). One
  // presentation at a time: presenting while one is shown is refused (false). Animated: the
  // presented controller appears when the transition ends on the clock.
  bool present(const std::shared_ptr<ViewController>& controller, bool animated,
               std::function<void()> completion = {});
  // Dismisses what this controller presents (or, when it presents nothing, the presentation it is
  // part of). Nothing presented: nothing happens and `completion` is not called.
  void dismiss(bool animated, std::function<void()> completion = {});

  // ---- transitions ----
  // The coordinator of the transition this controller (or a container above it) takes part in,
  // from its start through the did-appear and did-disappear calls that end it; null otherwise.
  std::shared_ptr<TransitionCoordinator> transitionCoordinator() const;

  AttachedStorage& attached() { return attached_; }

 protected:
  // The children whose views the container shows (they get the appearance calls); default: all.
  virtual std::vector<std::shared_ptr<ViewController>> appearanceChildren() const;
  // The window the controller's view is in, or null.
  std::shared_ptr<Window> viewWindow() const;
  // Containers: makes `shown`'s view (loaded when needed) the one child view in this controller's
  // view, filling it; the views of the other children leave. Nothing when the view is not loaded.
  void showOnlyChildView(const std::shared_ptr<ViewController>& shown);
  void setTransitionCoordinator(const std::shared_ptr<TransitionCoordinator>& coordinator);

 private:
  enum class Appearance { disappeared, appearing, appeared, disappearing };
  friend class NavigationController;
  friend class TabBarController;

  void callAppearance(const char* selector, bool animated);
  // Moves between presenter and presented (either direction), with or without a transition.
  void runPresentation(const std::shared_ptr<ViewController>& presented, bool presenting,
                       bool animated, std::function<void()> completion);

  std::shared_ptr<const ClassInfo> class_;
  std::string title_;
  std::shared_ptr<View> view_;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::weak_ptr<ViewController> parent_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::weak_ptr<TransitionCoordinator> coordinator_;
  Appearance appearance_ = Appearance::disappeared;
  bool animatedTransition_ = false;
  ModalPresentationStyle modalStyle_ = ModalPresentationStyle::pageSheet;
  AttachedStorage attached_;
};

}  // namespace vernalo::platform
