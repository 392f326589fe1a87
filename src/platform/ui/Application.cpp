/*
 * Holds the process-wide application state and announces its changes through the notification
 * centre. The activation state and the registration flag are atomics; the scenes, delegate,
 * background tasks and windows share one mutex. Notifications, delegate calls and expiration
 * handlers run with that mutex released, so they may call back into the application. A background
 * task lives in the task map from its begin to its end, and expiry in between takes only its
 * handler.
 */
#include "platform/ui/Application.hpp"

#include <utility>

#include "platform/runtime/AppDelegateHooks.hpp"

namespace vernalo::platform {

namespace {

bool inForeground(SceneActivationState state) {
  return state == SceneActivationState::foregroundActive ||
         state == SceneActivationState::foregroundInactive;
}

}  // namespace

Application& Application::shared() {
  // Never destroyed: notifications and background-task ends may arrive while the process exits.
  static auto* application = new Application();
  return *application;
}

Application::Application(NotificationCenter& center) : center_(center) {}

Application::State Application::applicationState() const {
  return state_.load(std::memory_order_acquire);
}

// The exchange yields the previous state in one step, so of two threads setting the same new state
// only one posts. Leaving is announced before arriving: active to background posts
// will-resign-active, then did-enter-background; background to active posts will-enter-foreground,
// then did-become-active.
void Application::setApplicationState(State state) {
  const State previous = state_.exchange(state, std::memory_order_acq_rel);
  if (previous == state) return;
  if (previous == State::active) center_.post(kWillResignActiveNotification);
  if (previous == State::background) center_.post(kWillEnterForegroundNotification);
  if (state == State::background) center_.post(kDidEnterBackgroundNotification);
  if (state == State::active) center_.post(kDidBecomeActiveNotification);
}

std::vector<SceneActivationState> Application::connectedScenes() const {
  std::lock_guard lock(mutex_);
  return scenes_;
}

// Scenes are matched by index, and an index beyond the old list counts as away. With one
// background scene before and two foreground scenes now, two notifications are posted; a move from
// foregroundInactive to foregroundActive posts none.
void Application::setConnectedScenes(std::vector<SceneActivationState> scenes) {
  std::size_t entering = 0;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < scenes.size(); ++i) {
      const bool wasAway = i >= scenes_.size() || !inForeground(scenes_[i]);
      if (wasAway && inForeground(scenes[i])) ++entering;
    }
    scenes_ = std::move(scenes);
  }
  // Posted without the lock: observers may read the scenes.
  for (std::size_t i = 0; i < entering; ++i) center_.post(kSceneWillEnterForegroundNotification);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  std::shared_ptr<ApplicationDelegate> previous;  // released after the lock
  std::lock_guard lock(mutex_);
  previous = std::exchange(delegate_, std::move(delegate));
}

void Application::registerForRemoteNotifications() {
  registeredForRemoteNotifications_.store(true, std::memory_order_release);
}

bool Application::isRegisteredForRemoteNotifications() const {
  return registeredForRemoteNotifications_.load(std::memory_order_acquire);
}

void Application::setRegisteredForRemoteNotifications(bool registered) {
  registeredForRemoteNotifications_.store(registered, std::memory_order_release);
}

// Without a delegate that implements the callback nothing happens, and the hook is not asked
// either. With a hook installed, the delegate hears of the token only if the hook calls the
// original.
void Application::didRegisterForRemoteNotifications(const std::vector<std::uint8_t>& deviceToken) {
  std::shared_ptr<ApplicationDelegate> target = delegate();
  if (!target || !target->implementsDidRegisterForRemoteNotifications()) return;
  // Holds its own copies: a hook may keep the way to the original beyond its call.
  AppDelegateHooks::Original original = [this, target, deviceToken] {
    target->didRegisterForRemoteNotifications(*this, deviceToken);
  };
  if (auto hook = AppDelegateHooks::didRegisterForRemoteNotifications().current()) {
    (*hook)(deviceToken, original);
  } else {
    original();
  }
}

BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  std::lock_guard lock(mutex_);
  const BackgroundTaskIdentifier identifier = ++lastTask_;
  tasks_.emplace(identifier, std::move(expirationHandler));
  ++counts_.begun;
  return identifier;
}

// An identifier that is unknown, already ended or cleared by a reset counts as a stray end and
// changes nothing else.
void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  std::function<void()> handler;  // released after the lock
  std::lock_guard lock(mutex_);
  auto task = tasks_.find(identifier);
  if (task == tasks_.end()) {
    ++counts_.strayEnds;
    return;
  }
  handler = std::move(task->second);
  tasks_.erase(task);
  ++counts_.ended;
}

// Expired tasks stay in the map and count as open until endBackgroundTask is called for them. The
// handlers are collected first and run unlocked, because a handler will typically end its own
// task, which takes the mutex and erases from the map.
void Application::expireBackgroundTasks() {
  std::vector<std::pair<BackgroundTaskIdentifier, std::function<void()>>> due;
  {
    std::lock_guard lock(mutex_);
    for (auto& [identifier, handler] : tasks_) {
      // Each handler runs once: the task keeps no handler after it expired.
      if (handler) due.emplace_back(identifier, std::exchange(handler, {}));
    }
  }
  for (auto& [identifier, handler] : due) handler();
}

Application::BackgroundTaskCounts Application::backgroundTaskCounts() const {
  std::lock_guard lock(mutex_);
  BackgroundTaskCounts counts = counts_;
  // The open count comes from the map instead of being tracked: three begun and one ended gives 2.
  counts.open = tasks_.size();
  return counts;
}

// Posts no notifications. The delegate and handlers are moved into locals so that their
// destructors run after the lock is released. The last task identifier is kept, so an identifier
// from before the reset cannot match a later task.
void Application::reset() {
  std::shared_ptr<ApplicationDelegate> delegate;
  std::map<BackgroundTaskIdentifier, std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    scenes_.clear();
    delegate = std::move(delegate_);
    tasks = std::move(tasks_);
    tasks_.clear();
    counts_ = {};
    windows_.clear();
    keyWindow_.reset();
  }
  state_.store(State::active, std::memory_order_release);
  registeredForRemoteNotifications_.store(false, std::memory_order_release);
}

}  // namespace vernalo::platform
