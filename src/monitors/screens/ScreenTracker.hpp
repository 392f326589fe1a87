#pragma once
// Automatic screen tracking: a screen-view event for every qualifying view controller that
// appears, without any code in the host app.
//
// When the tracker is made (the process's on first use: the first start that switches screen
// tracking, or the first screen view the app logs) it subscribes to the appearance and
// disappearance of every view controller through the UI layer's hook entries, beside any other
// subscriber of the same entries (screen recording adds and removes its own), until it is
// destroyed. While tracking is off the subscriptions do nothing.
//
// While tracking is on, a controller that appears and qualifies (shouldTrackViewController) is
// logged as "tremok_screen_view" through its ScreenEventSink with its class name as "screen_class"
// and getScreenName() as "screen_name", then its screen is timed by the screen-time tracker; a
// qualifying controller that disappears ends its timing when it is the current screen.
//
// Class names are the UI layer's class-chain names (the most derived first), unqualified; the ten
// ignored names are data: a host or test may register classes under them.
//
// Threads: appearance arrives on the main thread; the switches and isEnabled() on any thread
// (the flag is an atomic).

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/screens/ScreenEventSink.hpp"
#include "monitors/screens/ScreenTimeTracker.hpp"
#include "platform/runtime/MethodHooks.hpp"

namespace vernalo {

namespace platform {
class ViewController;
}

class ScreenTracker {
 public:
  // Controllers the platform shows for itself (keyboards, alerts, menus, sharing): never tracked.
  static constexpr std::array<std::string_view, 10> kIgnoredControllerClasses = {
      "UIInputWindowController",
      "UISystemInputAssistantViewController",
      "UICompatibilityInputViewController",
      "UIAlertController",
      "_UIContextMenuController",
      "UIPresentationController",
      "_UIRemoteInputViewController",
      "_UIInteractiveHighlightViewController",
      "UIActivityViewController",
      "_UIResilientRemoteViewContainerViewController",
  };

  // A tracker timing its screens in `timing` and logging its screen views through `sink` (both
  // outlive it); it subscribes to the appearance entries at once and unsubscribes when destroyed,
  // which must happen on the main thread. The process's tracker is made by the composition root.
  ScreenTracker(ScreenTimeTracker& timing, ScreenEventSink& sink);
  ~ScreenTracker();
  ScreenTracker(const ScreenTracker&) = delete;
  ScreenTracker& operator=(const ScreenTracker&) = delete;

  // On when the stored remote settings allow it ("activityLifeCycleObservationEnabled"), logging
  // "Automatic screen tracking enabled"; already on or not allowed: nothing. Any thread.
  void enableScreenTracking();
  // Off, logging "Automatic screen tracking disabled" unless the caller writes that line itself.
  enum class DisableLine { written, omitted };
  void disableScreenTracking(DisableLine line = DisableLine::written);
  bool isEnabled() const { return isEnabled_.load(); }

  // Whether `controller` is a screen of its own: not an ignored class, not a navigation or tab
  // container, not a child outside such a container, not a class whose name begins with "_", and
  // its view loaded. Main thread.
  static bool shouldTrackViewController(const platform::ViewController& controller);
  // Its ScreenTrackable name, else its class name less a trailing "ViewController". Main thread.
  static std::string getScreenName(const platform::ViewController& controller);
  // The controller's class name: the first of its class chain. Main thread.
  static std::string className(const platform::ViewController& controller);
  // The controller the key window shows on top (through navigation, tab and presented
  // controllers), as a screen: its class name and its ScreenTrackable name, else its class name
  // unchanged. None without a key window or root controller. Main thread.
  static std::optional<ScreenTimeTracker::Screen> topScreen();

  ScreenTimeTracker& screenTimeTracker() const { return screenTimeTracker_; }

 private:
  void setupSwizzling();
  void viewDidAppear(platform::ViewController& controller);
  void viewDidDisappear(platform::ViewController& controller);

  std::atomic<bool> isEnabled_{false};
  ScreenTimeTracker& screenTimeTracker_;
  ScreenEventSink& sink_;
  std::vector<platform::HookToken> subscriptions_;
};

}  // namespace vernalo
