#pragma once
// Seeing every touch on the app's windows without disturbing the app: a passive recognizer on
// each window forwards the touches of every phase to a callback and never recognizes, cancels,
// delays or fails anything; the window observer puts one on every connected window except
// keyboard windows, and on windows that later become visible or key.
//
// Threads: main only. The observer is owned through a shared_ptr (recognizers hold their delegate
// weakly); its notification handlers hold it weakly and ignore notifications posted off the main
// thread (the next capture pass attaches such windows).

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Window.hpp"
#include "platform/ui/touch/GestureRecognizer.hpp"

namespace vernalo {

// The touches of one delivery, as the recognizer received them.
using VernaloTouchHandler = std::function<void(const platform::TouchSet&)>;

class VernaloTouchObservingGestureRecognizer : public platform::GestureRecognizer {
 public:
  VernaloTouchObservingGestureRecognizer();
  explicit VernaloTouchObservingGestureRecognizer(Action action);

  // Called after the base class with the touches of every phase; absent: nothing.
  VernaloTouchHandler onTouches;

  void touchesBegan(const platform::TouchSet& touches, const platform::TouchEvent& event) override;
  void touchesMoved(const platform::TouchSet& touches, const platform::TouchEvent& event) override;
  void touchesEnded(const platform::TouchSet& touches, const platform::TouchEvent& event) override;
  void touchesCancelled(const platform::TouchSet& touches,
                        const platform::TouchEvent& event) override;

  bool canPrevent(const GestureRecognizer&) const override { return false; }
  bool canBePrevented(const GestureRecognizer&) const override { return false; }
  bool shouldRequireFailure(const GestureRecognizer&) const override { return false; }
  bool shouldBeRequiredToFail(const GestureRecognizer&) const override { return false; }

 private:
  void settle();
  void forward(const platform::TouchSet& touches);
};

// Keyboard windows, told apart by class name.
struct VernaloKeyboardWindows {
  // No "." in the name; with leading underscores removed it starts with "UI"; and it contains
  // "Keyboard" or "TextEffects".
  static bool isKeyboardClassName(std::string_view name);
  // Whether `cls` or a superclass below the platform's window class has a keyboard name (a name
  // with a module prefix never is one, but the walk goes on to its superclasses).
  static bool isKeyboardWindowClass(const platform::ClassInfo& cls);
};

class VernaloTouchWindowObserver : public platform::GestureRecognizerDelegate,
                                   public std::enable_shared_from_this<VernaloTouchWindowObserver> {
 public:
  // `center` (the default centre in the SDK) must outlive the observer.
  VernaloTouchWindowObserver(platform::NotificationCenter& center, VernaloTouchHandler onTouches);
  ~VernaloTouchWindowObserver() override;
  VernaloTouchWindowObserver(const VernaloTouchWindowObserver&) = delete;
  VernaloTouchWindowObserver& operator=(const VernaloTouchWindowObserver&) = delete;

  // Attaches every connected window, then follows windows that become visible or key. Installed
  // already: nothing.
  void install();
  // Removes the observations and this observer's recognizers (others' stay). Not installed:
  // nothing.
  void uninstall();
  bool isInstalled() const { return installed_; }
  // The notification observations in force (two while installed).
  std::size_t observationCount() const { return tokens_.size(); }
  // Puts one recognizer on `window` when installed, the window is no keyboard window and carries
  // none of this observer's recognizers yet.
  void attach(const std::shared_ptr<platform::Window>& window);
  // The recognizers on `window` that belong to this observer, in the window's order.
  std::vector<std::shared_ptr<VernaloTouchObservingGestureRecognizer>> ours(
      const platform::Window& window) const;

  // The windows to attach at install: the application's windows (scenes carry no windows in the
  // platform layer), each once.
  static std::vector<std::shared_ptr<platform::Window>> connectedWindows();

  bool gestureRecognizerShouldRecognizeSimultaneously(platform::GestureRecognizer&,
                                                      platform::GestureRecognizer&) override {
    return true;
  }
  bool gestureRecognizerShouldRequireFailureOf(platform::GestureRecognizer&,
                                               platform::GestureRecognizer&) override {
    return false;
  }
  bool gestureRecognizerShouldBeRequiredToFailBy(platform::GestureRecognizer&,
                                                 platform::GestureRecognizer&) override {
    return false;
  }

 private:
  void observe(const char* name);

  platform::NotificationCenter& center_;
  VernaloTouchHandler onTouches_;
  std::vector<std::weak_ptr<platform::Window>> windows_;
  std::vector<platform::ObserverToken> tokens_;
  bool installed_ = false;
};

}  // namespace vernalo
