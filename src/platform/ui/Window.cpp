/*
 * Shows and hides windows, passes key status between them, and keeps the root controller's
 * appearance calls in step with the window's visibility. Changes to visible_ and to the key window
 * are made before their notifications go out. The keyboard window builds on this and announces its
 * moves with begin and end frames.
 */
#include "platform/ui/Window.hpp"

#include <utility>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/MainThreadCheck.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/ViewController.hpp"
#include "platform/ui/graphics/TextExitOrder.hpp"

namespace vernalo::platform {

std::shared_ptr<Window> Window::make(std::optional<Rect> frame,
                                     std::shared_ptr<const ClassInfo> cls) {
  return std::make_shared<Window>(frame, std::move(cls));
}

Window::Window(std::optional<Rect> frame, std::shared_ptr<const ClassInfo> cls)
    : View(frame.value_or(Screen::main().bounds()),
           cls ? std::move(cls) : ClassRegistry::shared().lookup(ClassRegistry::kWindow), nullptr) {
  // A window starts hidden until made visible.
  layer()->setHidden(true);
}

Window::~Window() = default;

// Needs a shared_ptr owner, so it cannot be called from the constructor; the static cast holds
// because the object is this Window itself.
std::shared_ptr<Window> Window::asWindow() {
  return std::static_pointer_cast<Window>(shared_from_this());
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::makeKey() {
  checkMainThread("Window::makeKey");
  auto& application = Application::shared();
  auto old = application.keyWindow();
  if (old.get() == this) return;
  auto self = asWindow();
  application.setKeyWindow(self);
  auto& center = NotificationCenter::defaultCenter();
  if (old) center.post(kDidResignKeyNotification, old);
  center.post(kDidBecomeKeyNotification, self);
}

void Window::makeVisible() {
  checkMainThread("Window::makeVisible");
  auto self = asWindow();
  Application::shared().addWindow(self);
  if (visible_) return;
  // A shown window is drawn (its capture lays its text out, perhaps while the process exits): the
  // text's exit order is set here, on the main thread, before any of that.
  prepareTextForExit();
  // Set before the root's callbacks, so a nested makeVisible stops at the check above. The root's
  // view joins the window ahead of viewWillAppear, which can therefore use its window and size.
  visible_ = true;
  setHidden(false);
  if (root_) {
    auto view = root_->view();
    if (view->superview().get() != this) {
      view->setFrame(bounds());
      addSubview(view);
    }
    root_->beginAppearanceTransition(true, false);
    root_->endAppearanceTransition();
  }
  NotificationCenter::defaultCenter().post(kDidBecomeVisibleNotification, self);
}

void Window::makeHidden() {
  checkMainThread("Window::makeHidden");
  if (!visible_) return;
  auto self = asWindow();
  visible_ = false;
  // The begin call comes while the window still shows and the end call after it is hidden, so
  // viewWillDisappear and viewDidDisappear fall on either side of the change.
  if (root_) root_->beginAppearanceTransition(false, false);
  setHidden(true);
  if (root_) root_->endAppearanceTransition();
  auto& center = NotificationCenter::defaultCenter();
  auto& application = Application::shared();
  if (application.keyWindow() == self) {
    application.setKeyWindow(nullptr);
    center.post(kDidResignKeyNotification, self);
  }
  center.post(kDidBecomeHiddenNotification, self);
}

void Window::makeKeyAndVisible() {
  makeVisible();
  makeKey();
}

void Window::setWindowLevel(double level) {
  checkMainThread("Window::setWindowLevel");
  windowLevel_ = level;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  checkMainThread("Window::setRootViewController");
  if (controller == root_) return;
  // root_ already names the new controller while the old one's callbacks run. In a hidden window
  // the views are swapped without appearance calls, and makeVisible sends them later. A null
  // controller just clears the root.
  auto old = std::exchange(root_, std::move(controller));
  if (old) {
    if (visible_) old->beginAppearanceTransition(false, false);
    if (auto view = old->viewIfLoaded(); view && view->superview().get() == this)
      view->removeFromSuperview();
    if (visible_) old->endAppearanceTransition();
  }
  if (root_) {
    auto view = root_->view();
    view->setFrame(bounds());
    if (visible_) root_->beginAppearanceTransition(true, false);
    addSubview(view);
    if (visible_) root_->endAppearanceTransition();
  }
}

// ---- keyboard ----

std::shared_ptr<KeyboardWindow> KeyboardWindow::make() {
  return std::make_shared<KeyboardWindow>();
}

// The window itself covers the main screen; the keyboard's rectangle lives in keyboardFrame_ and
// in the notifications.
KeyboardWindow::KeyboardWindow()
    : Window(std::nullopt, ClassRegistry::shared().define(kClassName, ClassRegistry::kWindow,
                                                          {ClassRegistry::kPlatformBundle})) {
  setWindowLevel(10'000'000);
}

void KeyboardWindow::show(std::optional<Rect> frame) {
  checkMainThread("KeyboardWindow::show");
  const Rect screen = Screen::main().bounds();
  const Rect end = frame.value_or(Rect{{0, screen.height() - 336}, {screen.width(), 336}});
  // With a 390 by 844 screen and no frame, end starts at y 508 and begin at y 844, just below the
  // screen. A keyboard already shown starts from its present frame instead, so a change of height
  // reads as a move between the two.
  const Rect begin = shown_ ? keyboardFrame_ : end.offsetBy(0, end.height());
  makeVisible();
  NotificationUserInfo info{
      {kFrameBeginKey, begin}, {kFrameEndKey, end}, {kAnimationDurationKey, kAnimationDuration}};
  auto& center = NotificationCenter::defaultCenter();
  auto self = asWindow();
  center.post(kWillShowNotification, self, info);
  shown_ = true;
  keyboardFrame_ = end;
  center.post(kDidShowNotification, self, info);
}

void KeyboardWindow::hide() {
  checkMainThread("KeyboardWindow::hide");
  if (!shown_) return;
  const Rect begin = keyboardFrame_;
  // The end frame is the begin frame moved down by its own height, such as y 508 to y 844. The
  // window stays visible; only shown_ changes, and the next show works out its start afresh.
  NotificationUserInfo info{{kFrameBeginKey, begin},
                            {kFrameEndKey, begin.offsetBy(0, begin.height())},
                            {kAnimationDurationKey, kAnimationDuration}};
  auto& center = NotificationCenter::defaultCenter();
  auto self = asWindow();
  center.post(kWillHideNotification, self, info);
  shown_ = false;
  center.post(kDidHideNotification, self, info);
}

}  // namespace vernalo::platform
