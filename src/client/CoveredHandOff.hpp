#pragma once
// Hands requests to the execution queue, each under a background-task cover of its own, with one
// pass over the main thread for every run of requests rather than one per request. A request added
// while a pass is already queued on the main thread joins it: the pass begins each waiting
// request's cover (BackgroundTaskCover::begin, one task each when the app is not active), then
// queues one block that hands every cover to its request's continuation, in the order added.
//
// Each request keeps its own cover, its own 25 s bound and its own end, exactly as one begun alone;
// under a burst the main thread and the execution queue each take one block per run instead of one
// per request.
//
// Threads: add() from any thread. The covers are begun on the main thread; the continuations run
// on the queue given, one after another within a run.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "client/AppActivity.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class CoveredHandOff : public std::enable_shared_from_this<CoveredHandOff> {
 public:
  using Next = std::function<void(std::shared_ptr<BackgroundTaskCover>)>;

  // `then` is where the continuations run; it must outlive every pass.
  static std::shared_ptr<CoveredHandOff> make(std::shared_ptr<AppActivity> app,
                                              std::shared_ptr<platform::DispatchQueue> then);

  // Queues `next` for the next pass (see the top of this file). Any thread.
  void add(Next next);

 private:
  CoveredHandOff(std::shared_ptr<AppActivity> app, std::shared_ptr<platform::DispatchQueue> then)
      : app_(std::move(app)), then_(std::move(then)) {}
  // The pass: on the main thread.
  void pass();

  const std::shared_ptr<AppActivity> app_;
  const std::shared_ptr<platform::DispatchQueue> then_;
  std::mutex lock_;
  std::vector<Next> waiting_;  // guarded by lock_; non-empty exactly while a pass is queued
};

}  // namespace vernalo
