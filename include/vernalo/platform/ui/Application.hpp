#pragma once
// The shared application: its state and the notifications of each change, its scenes, the app
// delegate, background tasks and the registration for remote notifications.
//
// Host-fed: the host (or a test) reports what its windowing system and push service say through
// the setters below; the application turns each change into the platform's notifications, posted on
// the reporting thread through its notification centre. A host reports from its main thread, as
// the platform delivers these on the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/foundation/NotificationCenter.hpp"
#include "vernalo/platform/ui/Geometry.hpp"
#include "vernalo/platform/ui/TouchPhase.hpp"

namespace vernalo::platform {

class Application;
class Window;

// The host's app delegate, as far as the SDK meets it. The host derives from it and hands it to
// Application::setDelegate.
class VERNALO_EXPORT ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Whether the delegate implements didRegisterForRemoteNotifications (the platform asks before it
  // delivers, as it asks whether the delegate's class has the method). Default: it does not.
  virtual bool implementsDidRegisterForRemoteNotifications() const { return false; }
  // The device token of a registration for remote notifications. Main thread.
  virtual void didRegisterForRemoteNotifications(Application& application,
                                                 const std::vector<std::uint8_t>& deviceToken) {}
};

// A connected scene's activation state.
enum class SceneActivationState { unattached, foregroundActive, foregroundInactive, background };

// Names a background task; kBackgroundTaskInvalid names none.
using BackgroundTaskIdentifier = std::uint64_t;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

class VERNALO_EXPORT Application {
 public:
  enum class State { active, inactive, background };

  static constexpr const char* kDidBecomeActiveNotification =
      "UIApplicationDidBecomeActiveNotification";
  static constexpr const char* kWillResignActiveNotification =
      "UIApplicationWillResignActiveNotification";
  static constexpr const char* kDidEnterBackgroundNotification =
      "UIApplicationDidEnterBackgroundNotification";
  static constexpr const char* kWillEnterForegroundNotification =
      "UIApplicationWillEnterForegroundNotification";
  static constexpr const char* kSceneWillEnterForegroundNotification =
      "UISceneWillEnterForegroundNotification";
  static constexpr const char* kWillTerminateNotification =
      "UIApplicationWillTerminateNotification";
  static constexpr const char* kDidReceiveMemoryWarningNotification =
      "UIApplicationDidReceiveMemoryWarningNotification";

  // The process-wide application, posting to the default notification centre; never destroyed.
  // Starts active, with no scene, no delegate and not registered for remote notifications.
  static Application& shared();

  // An application of its own (tests), posting to `center`, which must outlive it.
  explicit Application(NotificationCenter& center = NotificationCenter::defaultCenter());
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // ---- state ----
  // The state in force. Any thread (the platform's reads are main-thread reads; this one is an
  // atomic, so a read elsewhere sees the last state reported).
  State applicationState() const;
  // Reports a new state and posts, in the platform's order, on the calling thread, after the state
  // is in force: leaving active "UIApplicationWillResignActiveNotification"; leaving background
  // "UIApplicationWillEnterForegroundNotification"; reaching background
  // "UIApplicationDidEnterBackgroundNotification"; reaching active
  // "UIApplicationDidBecomeActiveNotification". The same state again posts nothing.
  void setApplicationState(State state);

  // ---- scenes ----
  // The activation state of every connected scene, in connection order. Any thread.
  std::vector<SceneActivationState> connectedScenes() const;
  // Reports the connected scenes. Each scene (by position) that moves from unattached or background
  // into the foreground posts "UISceneWillEnterForegroundNotification" on the calling thread.
  void setConnectedScenes(std::vector<SceneActivationState> scenes);

  // ---- delegate ----
  // The delegate in force, or null. Any thread.
  std::shared_ptr<ApplicationDelegate> delegate() const;
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);

  // ---- remote notifications ----
  // Asks the push service for a device token: marks the app registered; the token itself arrives
  // when the host delivers it (didRegisterForRemoteNotifications). Any thread.
  void registerForRemoteNotifications();
  // Whether the app is registered for remote notifications. Any thread.
  bool isRegisteredForRemoteNotifications() const;
  // Host: the registration as the push service sees it (for example lost or refused).
  void setRegisteredForRemoteNotifications(bool registered);
  // Host: the push service delivered a device token. Calls the delegate's
  // didRegisterForRemoteNotifications (through the exchanged method when one is in force, see
  // platform/runtime/AppDelegateHooks.hpp) on the calling thread, the main thread in a real host.
  // With no delegate, or one that does not implement the callback, nothing is called.
  void didRegisterForRemoteNotifications(const std::vector<std::uint8_t>& deviceToken);

  // ---- termination and memory ----
  // Host: the app is about to end; posts "UIApplicationWillTerminateNotification". Main thread.
  void terminate();
  // Host: the system is short of memory; posts "UIApplicationDidReceiveMemoryWarningNotification".
  void receiveMemoryWarning();

  // ---- windows (main thread) ----
  // The windows made visible and still alive, in the order they were first shown (bottom first
  // among equal levels; sorted by window level).
  std::vector<std::shared_ptr<Window>> windows() const;
  // The key window, or null.
  std::shared_ptr<Window> keyWindow() const;
  // Window's side: lists `window` (once), records the key window.
  void addWindow(const std::shared_ptr<Window>& window);
  void removeWindow(const Window& window);
  void setKeyWindow(const std::shared_ptr<Window>& window);

  // ---- touches (main thread) ----
  // Host: touches at `points` (window coordinates, one per finger) in `phase`, delivered to the
  // views and gesture recognizers of `window`.
  void sendTouches(const std::shared_ptr<Window>& window, TouchPhase phase,
                   const std::vector<Point>& points);

  // ---- background tasks ----
  // Begins a background task: the app may finish work after it leaves the foreground until the
  // task ends. `expirationHandler` runs (once, on the thread calling expireBackgroundTasks) when
  // the system's background time runs out before the task ended; it should end the task. Never
  // answers kBackgroundTaskInvalid. Main thread in the platform; any thread here.
  BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler = {});
  // Ends a task. An identifier that names no open task (invalid, unknown or already ended) is
  // ignored and counted as a stray end. Any thread.
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  // Host: the system's background time ran out. Calls the expiration handler of every open task,
  // in the order they began, on the calling thread with no lock held; tasks stay open until ended.
  void expireBackgroundTasks();

  struct BackgroundTaskCounts {
    std::uint64_t begun = 0;
    std::uint64_t ended = 0;
    std::uint64_t strayEnds = 0;  // ends that named no open task
    std::size_t open = 0;
  };
  BackgroundTaskCounts backgroundTaskCounts() const;

  // Tests: back to the state of a new application (active, no scene, no delegate, not registered,
  // no background task, counts zero, no window).
  void reset();

 private:
  NotificationCenter& center_;
  std::atomic<State> state_{State::active};
  std::atomic<bool> registeredForRemoteNotifications_{false};

  mutable std::mutex mutex_;
  std::vector<SceneActivationState> scenes_;
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks_;  // open tasks, by begin order
  BackgroundTaskIdentifier lastTask_ = kBackgroundTaskInvalid;
  BackgroundTaskCounts counts_;
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_;
};

}  // namespace vernalo::platform
