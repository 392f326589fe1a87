#include "platform/dispatch/DispatchSemaphore.hpp"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/DispatchInternal.hpp"

namespace vernalo::platform {

struct DispatchSemaphore::State {
  std::mutex mutex;
  std::condition_variable cv;
  long value = 0;
};

DispatchSemaphore::DispatchSemaphore(long value) : state_(std::make_shared<State>()) {
  state_->value = value;
}

void DispatchSemaphore::signal() const {
  // Once the count is up, a waiter may return and destroy the handle this call was made through
  // (and with it, were it the last, the state): the call keeps its own reference for the notify.
  std::shared_ptr<State> state = state_;
  {
    std::lock_guard guard(state->mutex);
    ++state->value;
  }
  state->cv.notify_one();
}

void DispatchSemaphore::wait() const {
  detail::BlockingScope blocking;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [this] { return state_->value > 0; });
  --state_->value;
}

bool DispatchSemaphore::wait(Clock::Duration timeout) const {
  detail::BlockingScope blocking;
  std::unique_lock lock(state_->mutex);
  if (!detail::waitFor(state_, lock, timeout, [this] { return state_->value > 0; })) return false;
  --state_->value;
  return true;
}

}  // namespace vernalo::platform
