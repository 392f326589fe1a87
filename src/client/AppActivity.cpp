/*
 * Backs the app-state interface with the real platform application and ties one background task to
 * one shared cover. The task is begun inside a synchronous hop to the main queue, and the
 * expiration callback, the timer and endOnMain() all lead into end(), where an atomic exchange
 * lets one of them through.
 */
#include "client/AppActivity.hpp"

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {
namespace {

// The platform application's state and background tasks.
class PlatformApplication final : public AppActivity {
 public:
  bool isActive() override {
    return platform::Application::shared().applicationState() ==
           platform::Application::State::active;
  }
  TaskId beginBackgroundTask(std::function<void()> expiration) override {
    return platform::Application::shared().beginBackgroundTask(std::move(expiration));
  }
  void endBackgroundTask(TaskId task) override {
    platform::Application::shared().endBackgroundTask(task);
  }
};

}  // namespace

std::shared_ptr<AppActivity> AppActivity::platform() {
  // Never destroyed, as the application it reads: asked from any thread, also while the process
  // exits.
  static const auto* const instance =
      new std::shared_ptr<PlatformApplication>(std::make_shared<PlatformApplication>());
  return *instance;
}

std::shared_ptr<BackgroundTaskCover> BackgroundTaskCover::begin(std::shared_ptr<AppActivity> app) {
  std::shared_ptr<BackgroundTaskCover> cover(new BackgroundTaskCover(std::move(app)));
  platform::DispatchQueue::main().sync([&cover] {
    if (cover->app_->isActive()) return;
    // The platform's callback gets a weak reference and does not keep the cover alive. The timer
    // below holds a strong one, so a cover with a task lives at least until the bound.
    std::weak_ptr<BackgroundTaskCover> weak = cover;
    cover->task_.store(cover->app_->beginBackgroundTask([weak] {
      if (auto held = weak.lock()) held->end();
    }));
  });
  if (cover->isHeld()) {
    platform::DispatchQueue::main().asyncAfter(BackgroundTaskCover::kBound,
                                               [cover] { cover->end(); });
  }
  return cover;
}

void BackgroundTaskCover::end() {
  // If the answer and the timer both come for task 7, the first takes 7 and the second reads
  // kInvalidTask and stops.
  const AppActivity::TaskId task = task_.exchange(AppActivity::kInvalidTask);
  if (task != AppActivity::kInvalidTask) app_->endBackgroundTask(task);
}

void BackgroundTaskCover::endOnMain() {
  if (!isHeld()) return;
  platform::DispatchQueue::main().async([self = shared_from_this()] { self->end(); });
}

}  // namespace vernalo
