/*
 * Wraps a block so that others can cancel it, wait for it or be notified of its end. perform() and
 * cancel() meet in State: whichever brings the item to its end sets `done` through finishLocked(),
 * wakes the waiters and posts the stored notifications. The block and the posts run outside the
 * mutex.
 */
#include "platform/dispatch/DispatchWorkItem.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

struct DispatchWorkItem::State {
  std::mutex mutex;
  std::condition_variable cv;
  DispatchBlock block;
  bool cancelled = false;
  bool done = false;  // ran once, or cancelled with no run in progress
  // Counts overlapping perform() calls. While it is above zero the block must stay in place, so
  // cancel() leaves its release to the last run.
  int running = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> notifications;
  std::weak_ptr<Clock> clock;
  Clock::TimerId deadline = 0;

  // Marks the item done; returns the notifications to post. Holds `mutex`.
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> finishLocked() {
    // A second run, or a cancel() after a completed run, gets an empty list, so notifications are
    // posted once.
    if (done) return {};
    done = true;
    return std::exchange(notifications, {});
  }
};

namespace {

void post(std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>>&& notifications) {
  for (auto& [queue, block] : notifications) queue->async(std::move(block));
}

}  // namespace

std::shared_ptr<DispatchWorkItem> DispatchWorkItem::create(DispatchBlock block) {
  return std::make_shared<DispatchWorkItem>(std::move(block));
}

DispatchWorkItem::DispatchWorkItem(DispatchBlock block) : state_(std::make_shared<State>()) {
  state_->block = std::move(block);
}

DispatchWorkItem::~DispatchWorkItem() = default;

void DispatchWorkItem::perform() {
  std::unique_lock lock(state_->mutex);
  if (state_->cancelled || !state_->block) return;
  ++state_->running;
  lock.unlock();
  // Bookkeeping runs also when the block throws (the queue logs the exception).
  struct Finish {
    State& state;
    ~Finish() {
      // Takes the block out so that its captures are destroyed after the mutex is free; a
      // destructor that calls back into this item would otherwise deadlock.
      DispatchBlock released;
      std::unique_lock relock(state.mutex);
      --state.running;
      if (state.cancelled && state.running == 0) released = std::move(state.block);
      auto notifications = state.finishLocked();
      relock.unlock();
      state.cv.notify_all();
      post(std::move(notifications));
    }
  } finish{*state_};
  state_->block();
}

void DispatchWorkItem::cancel() {
  DispatchBlock released;
  std::unique_lock lock(state_->mutex);
  if (state_->cancelled) return;
  state_->cancelled = true;
  std::shared_ptr<Clock> clock = state_->clock.lock();
  Clock::TimerId deadline = std::exchange(state_->deadline, 0);
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> notifications;
  // A run in progress is not interrupted; its Finish drops the block and completes the item.
  if (state_->running == 0) {
    released = std::move(state_->block);
    notifications = state_->finishLocked();
  }
  lock.unlock();
  state_->cv.notify_all();
  if (clock && deadline != 0) clock->cancel(deadline);
  post(std::move(notifications));
}

bool DispatchWorkItem::isCancelled() const {
  std::lock_guard guard(state_->mutex);
  return state_->cancelled;
}

void DispatchWorkItem::wait() {
  detail::BlockingScope blocking;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [this] { return state_->done; });
}

bool DispatchWorkItem::wait(Clock::Duration timeout) {
  detail::BlockingScope blocking;
  std::unique_lock lock(state_->mutex);
  return detail::waitFor(state_, lock, timeout, [this] { return state_->done; });
}

void DispatchWorkItem::notify(DispatchQueue& queue, DispatchBlock block) {
  std::unique_lock lock(state_->mutex);
  // Tested under the mutex finishLocked() relies on, so a block is either stored in time to be
  // posted or posted directly below, not lost between the two.
  if (!state_->done) {
    state_->notifications.emplace_back(queue.shared_from_this(), std::move(block));
    return;
  }
  lock.unlock();
  queue.async(std::move(block));
}

void DispatchWorkItem::attachDeadline(std::weak_ptr<Clock> clock, Clock::TimerId id) {
  std::unique_lock lock(state_->mutex);
  // cancel() may have run before the id was known and so had nothing to withdraw; the deadline is
  // then cancelled here.
  if (state_->cancelled) {
    lock.unlock();
    if (auto strong = clock.lock()) strong->cancel(id);
    return;
  }
  state_->clock = std::move(clock);
  state_->deadline = id;
}

}  // namespace vernalo::platform
