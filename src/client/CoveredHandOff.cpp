/*
 * Gathers requests into a run, begins their covers in one main-queue block and passes the run on
 * as one block to the target queue. Only the add() that finds the list empty queues a pass.
 */
#include "client/CoveredHandOff.hpp"

#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

std::shared_ptr<CoveredHandOff> CoveredHandOff::make(
    std::shared_ptr<AppActivity> app, std::shared_ptr<platform::DispatchQueue> then) {
  return std::shared_ptr<CoveredHandOff>(new CoveredHandOff(std::move(app), std::move(then)));
}

void CoveredHandOff::add(Next next) {
  {
    std::lock_guard guard(lock_);
    waiting_.push_back(std::move(next));
    if (waiting_.size() > 1) return;  // a pass is queued and takes it
  }
  platform::DispatchQueue::main().async([self = shared_from_this()] { self->pass(); });
}

void CoveredHandOff::pass() {
  std::vector<Next> run;
  {
    std::lock_guard guard(lock_);
    // Emptying the list here lets the next add() queue a pass of its own while this one is still
    // beginning covers.
    run.swap(waiting_);
  }
  using Covered = std::pair<Next, std::shared_ptr<BackgroundTaskCover>>;
  std::vector<Covered> covered;
  covered.reserve(run.size());
  for (auto& next : run) covered.emplace_back(std::move(next), BackgroundTaskCover::begin(app_));
  then_->async([covered = std::move(covered)]() mutable {
    for (auto& [next, cover] : covered) next(std::move(cover));
  });
}

}  // namespace vernalo
