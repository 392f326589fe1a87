#pragma once
// A window: the root of a view tree shown on the screen, with a root view controller. The
// application lists the windows made visible and knows the key window (the one that takes
// keyboard input).
//
// Main-thread objects. Notifications post on the main thread through the default centre, with the
// window (std::shared_ptr<Window>) as object.

#include <memory>

#include "vernalo/Export.hpp"
#include "vernalo/platform/ui/View.hpp"

namespace vernalo::platform {

class ViewController;

class VERNALO_EXPORT Window : public View {
 public:
  static constexpr const char* kDidBecomeVisibleNotification =
      "UIWindowDidBecomeVisibleNotification";
  static constexpr const char* kDidBecomeHiddenNotification = "UIWindowDidBecomeHiddenNotification";
  static constexpr const char* kDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
  static constexpr const char* kDidResignKeyNotification = "UIWindowDidResignKeyNotification";

  // A window of the screen's size (or `frame`), class "UIWindow" unless `cls` says otherwise.
  static std::shared_ptr<Window> make(std::optional<Rect> frame = std::nullopt,
                                      std::shared_ptr<const ClassInfo> cls = nullptr);
  explicit Window(std::optional<Rect> frame = std::nullopt,
                  std::shared_ptr<const ClassInfo> cls = nullptr);
  ~Window() override;

  bool isKeyWindow() const;
  // Makes this the key window (the previous key window resigns first); posts resign-key for the
  // old one, then become-key for this one. Already key: nothing.
  void makeKey();
  // Shows the window (not hidden, listed by the application); posts become-visible once.
  void makeVisible();
  void makeKeyAndVisible();
  // Hides a visible window: its root controller disappears, it stops being key (posting
  // resign-key), and "UIWindowDidBecomeHiddenNotification" posts. It stays listed. Not visible:
  // nothing.
  void makeHidden();
  bool isVisible() const { return visible_; }
  double windowLevel() const { return windowLevel_; }
  void setWindowLevel(double level);

  // The root view controller; its view fills the window, and it appears when the window is
  // visible.
  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<ViewController> controller);

 protected:
  std::shared_ptr<Window> asWindow() override;
  bool isWindow() const override { return true; }

 private:
  friend class Application;
  std::shared_ptr<ViewController> root_;
  double windowLevel_ = 0;
  bool visible_ = false;
};

// The platform's keyboard window. Showing and hiding post the keyboard notifications with the
// keyboard's frame (screen coordinates) under "UIKeyboardFrameBeginUserInfoKey" and
// "UIKeyboardFrameEndUserInfoKey" (Rect) and the animation's length under
// "UIKeyboardAnimationDurationUserInfoKey" (double, seconds): will-show then did-show, will-hide
// then did-hide.
class VERNALO_EXPORT KeyboardWindow : public Window {
 public:
  static constexpr const char* kClassName = "UIRemoteKeyboardWindow";
  static constexpr const char* kWillShowNotification = "UIKeyboardWillShowNotification";
  static constexpr const char* kDidShowNotification = "UIKeyboardDidShowNotification";
  static constexpr const char* kWillHideNotification = "UIKeyboardWillHideNotification";
  static constexpr const char* kDidHideNotification = "UIKeyboardDidHideNotification";
  static constexpr const char* kFrameBeginKey = "UIKeyboardFrameBeginUserInfoKey";
  static constexpr const char* kFrameEndKey = "UIKeyboardFrameEndUserInfoKey";
  static constexpr const char* kAnimationDurationKey = "UIKeyboardAnimationDurationUserInfoKey";
  static constexpr double kAnimationDuration = 0.25;

  static std::shared_ptr<KeyboardWindow> make();
  KeyboardWindow();

  bool isShown() const { return shown_; }
  // The keyboard's frame while shown (screen coordinates).
  Rect keyboardFrame() const { return keyboardFrame_; }
  // Shows the keyboard at `frame` (default: the bottom 336 points of the screen); shown already:
  // moves it, posting the pair again. The window becomes visible, above the app's windows.
  void show(std::optional<Rect> frame = std::nullopt);
  // Hides the keyboard; not shown: nothing.
  void hide();

 private:
  bool shown_ = false;
  Rect keyboardFrame_;
};

}  // namespace vernalo::platform
