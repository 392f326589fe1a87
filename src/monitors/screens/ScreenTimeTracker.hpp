#pragma once
// Times the screen the user is looking at and logs how long it stayed visible.
//
// One screen is current at a time, told apart from others by its class name only. Its time accrues
// while the app is active and pauses while it is not (resigned active, in the background); when
// another class appears, the current one disappears or the app goes to the background, the time is
// logged as a screen-time event ("tremok_screen_time", the whole seconds times 1000) through its
// ScreenEventSink. Time is measured on the monotonic uptime of the clock in force, so a change of
// the wall clock adds or removes nothing.
//
// A stored record of an earlier process ("tremok_lastScreenTimeData" in the user defaults: a
// dictionary with "screenClass" and "screenName" strings and a "totalDuration" real) is read once,
// when the tracker is made: a complete one is logged and removed; a missing, partial or mistyped
// one sends nothing and is left where it is. The tracker never writes the record: the time of a
// screen is logged as an event (which the event queue keeps across restarts) the moment the app
// goes to the background, so there is nothing left to save then.
//
// Threads: every state change runs on the main thread. The appearance calls and the four
// app-state handlers, called from another thread, are posted to the main queue and return at once;
// on the main thread they run before returning. The four observers of the app's state are added
// when the tracker is made and removed only when a tracker of one's own (create) is destroyed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "monitors/screens/ScreenEventSink.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/UserDefaults.hpp"

namespace vernalo {

class ScreenTimeTracker : public std::enable_shared_from_this<ScreenTimeTracker> {
 public:
  static constexpr const char* kScreenTimeKey = "tremok_lastScreenTimeData";
  // The name sent for a current screen that has none.
  static constexpr const char* kUnknownScreenName = "Unknown";

  // The screen at the top of the key window, as the foreground makes it current.
  struct Screen {
    std::string screenClass;
    std::string screenName;
  };

  // What the tracker reads outside itself. Empty members take the process-wide ones.
  struct Environment {
    platform::NotificationCenter* center = nullptr;    // the default centre
    std::shared_ptr<platform::UserDefaults> defaults;  // UserDefaults::standard()
    // The top view controller of the key window (ScreenTracker::topScreen).
    std::function<std::optional<Screen>()> topScreen;
  };

  // A tracker logging through `sink`, made on the calling thread (which should be the main one: it
  // reads the stored record and logs it there). `sink` and each given member must outlive it; the
  // process's tracker is made by the composition root.
  static std::shared_ptr<ScreenTimeTracker> create(ScreenEventSink& sink, Environment environment);
  static std::shared_ptr<ScreenTimeTracker> create(ScreenEventSink& sink);
  ~ScreenTimeTracker();
  ScreenTimeTracker(const ScreenTimeTracker&) = delete;
  ScreenTimeTracker& operator=(const ScreenTimeTracker&) = delete;

  // A screen became visible: when a screen of another class is current, its time is logged first;
  // then this one is current and timed from now (the class already current restarts from zero,
  // logging nothing). Any thread (see above).
  void trackScreenAppear(std::string screenClass, std::string screenName);
  // A screen is no longer visible: when its class is the current one, the current screen's time is
  // logged and no screen is current; any other class changes nothing. Any thread (see above).
  void trackScreenDisappear(std::string screenClass);

  // Logs one screen-time event of `totalDuration` seconds through ScreenEventSink, without a
  // callback. Any thread.
  void logScreenTime(const std::string& screenClass, const std::string& screenName,
                     double totalDuration);

  // The app's state changes, as the observers deliver them. Any thread (see above).
  void appWillResignActive();
  void appDidBecomeActive();
  void appDidEnterBackground();
  void appWillEnterForeground();

  // The current screen's class, or none. Main thread.
  std::optional<std::string> currentScreenClass() const { return currentScreenClass_; }

 private:
  using Uptime = std::chrono::nanoseconds;

  ScreenTimeTracker(ScreenEventSink& sink, Environment environment);
  void addObservers();
  void checkPendingScreenTime();
  template <class Step>
  void onMain(Step step);

  // Main thread.
  void appear(std::string screenClass, std::string screenName);
  void disappear(const std::string& screenClass);
  void pause();
  void resume();
  void logAndClearCurrent();
  static Uptime now();

  ScreenEventSink& sink_;
  Environment environment_;
  std::vector<platform::ObserverToken> observers_;

  // Main thread.
  std::optional<std::string> currentScreenClass_;
  std::optional<std::string> currentScreenName_;
  std::optional<Uptime> startTime_;  // absent while paused
  double totalDuration_ = 0;         // seconds of the finished intervals of the current screen
};

}  // namespace vernalo
