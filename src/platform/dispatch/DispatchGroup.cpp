/*
 * Keeps a mutex-guarded count that enter() raises and leave() lowers; the leave() that reaches
 * zero wakes waiters and queues the stored notifications. Work must be entered before it is handed
 * over, or wait() may return early.
 */
#include "platform/dispatch/DispatchGroup.hpp"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

struct DispatchGroup::State {
  std::mutex mutex;
  std::condition_variable cv;
  long count = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard guard(state_->mutex);
  ++state_->count;
}

void DispatchGroup::leave() {
  // Once the count reaches zero, a waiter may return and destroy the handle this call was made
  // through: the call keeps its own reference to the state.
  std::shared_ptr<State> state = state_;
  std::unique_lock lock(state->mutex);
  if (state->count == 0) {
    lock.unlock();
    detail::refuseLoudly("DispatchGroup::leave() without a matching enter()");
    return;
  }
  // After two enter() calls, the first leave() goes from 2 to 1 and stops here; the second reaches
  // 0 and goes on.
  if (--state->count != 0) return;
  // Emptied under the lock, so no later leave() can queue these blocks again.
  auto notifications = std::exchange(state->notifications, {});
  lock.unlock();
  state->cv.notify_all();
  for (auto& [queue, block] : notifications) queue->async(std::move(block));
}

void DispatchGroup::async(DispatchQueue& queue, DispatchBlock block) {
  // Counted before queueing, so a wait() straight after async() already sees this block.
  enter();
  queue.async([group = *this, block = std::move(block)]() mutable {
    // The destructor also runs when block() throws; otherwise the count would never return to
    // zero.
    struct Leave {
      DispatchGroup& group;
      ~Leave() { group.leave(); }
    } leave{group};
    block();
  });
}

void DispatchGroup::notify(DispatchQueue& queue, DispatchBlock block) {
  std::unique_lock lock(state_->mutex);
  if (state_->count != 0) {
    // The stored shared_ptr keeps the queue alive until the count reaches zero.
    state_->notifications.emplace_back(queue.shared_from_this(), std::move(block));
    return;
  }
  lock.unlock();
  queue.async(std::move(block));
}

void DispatchGroup::wait() const {
  detail::BlockingScope blocking;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [this] { return state_->count == 0; });
}

bool DispatchGroup::wait(Clock::Duration timeout) const {
  detail::BlockingScope blocking;
  std::unique_lock lock(state_->mutex);
  return detail::waitFor(state_, lock, timeout, [this] { return state_->count == 0; });
}

long DispatchGroup::count() const {
  std::lock_guard guard(state_->mutex);
  return state_->count;
}

}  // namespace vernalo::platform
