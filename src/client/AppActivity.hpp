#pragma once
// What the API client reads of the app's state: whether it is active, and the background tasks that
// cover a request sent while it is not. BackgroundTaskCover is one request's task, ended exactly
// once by whichever comes first: the answer, the 25 s bound, or the platform's expiration.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace vernalo {

class AppActivity {
 public:
  using TaskId = std::uint64_t;
  static constexpr TaskId kInvalidTask = 0;

  virtual ~AppActivity() = default;
  // Every operation runs on the main thread only.
  // Whether the app's state is active.
  virtual bool isActive() = 0;
  // Begins a background task; `expiration` runs (on the main thread) when the platform ends the
  // app's background time first. kInvalidTask when no task could be begun.
  virtual TaskId beginBackgroundTask(std::function<void()> expiration) = 0;
  virtual void endBackgroundTask(TaskId task) = 0;

  // The platform application (platform::Application::shared()). Never null.
  static std::shared_ptr<AppActivity> platform();
};

class BackgroundTaskCover : public std::enable_shared_from_this<BackgroundTaskCover> {
 public:
  static constexpr std::chrono::seconds kBound{25};

  // On the main thread (directly when already there, else by a synchronous hop, so the caller must
  // not be a thread the main thread waits for): when the app is not active, begins a task and
  // schedules its end on the main queue kBound from now (Clock in force). Answers a cover either
  // way; without a task every end does nothing.
  static std::shared_ptr<BackgroundTaskCover> begin(std::shared_ptr<AppActivity> app);
  // Whether a task is still held.
  bool isHeld() const { return task_.load() != AppActivity::kInvalidTask; }
  // Ends the task when still held and forgets it; later ends do nothing. Main thread.
  void end();
  // end() on the main queue, asynchronously; nothing when no task is held. Any thread.
  void endOnMain();

 private:
  explicit BackgroundTaskCover(std::shared_ptr<AppActivity> app) : app_(std::move(app)) {}

  const std::shared_ptr<AppActivity> app_;
  std::atomic<AppActivity::TaskId> task_{AppActivity::kInvalidTask};
};

}  // namespace vernalo
