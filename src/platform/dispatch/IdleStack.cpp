/*
 * Keeps a pool's idle threads in a stack, each waiting on its own condition variable: wait()
 * pushes the caller, and wakeTop() pops the newest entry, marks it picked and counts it in
 * onTheirWay_ until its wait() returns.
 */
#include "platform/dispatch/IdleStack.hpp"

#include <algorithm>

namespace vernalo::platform::detail {

bool IdleStack::wait(std::unique_lock<std::mutex>& lock,
                     std::optional<std::chrono::milliseconds> timeout) {
  Waiter waiter;
  waiters_.push_back(&waiter);
  auto picked = [&waiter] { return waiter.picked; };
  if (!timeout) {
    waiter.cv.wait(lock, picked);
    --onTheirWay_;
    return true;
  }
  // A pick that arrives just as the time runs out still counts, because the predicate decides the
  // result.
  if (waiter.cv.wait_for(lock, *timeout, picked)) {
    --onTheirWay_;
    return true;
  }
  // Not picked: still on the stack, most likely at its bottom (the longest idle).
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
  return false;
}

bool IdleStack::wakeTop() {
  if (waiters_.empty()) return false;
  Waiter* top = waiters_.back();
  waiters_.pop_back();
  top->picked = true;
  ++onTheirWay_;
  top->cv.notify_one();
  return true;
}

void IdleStack::wakeAll() {
  while (wakeTop()) {
  }
}

}  // namespace vernalo::platform::detail
