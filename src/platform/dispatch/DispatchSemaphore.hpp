#pragma once

#include <memory>

#include "platform/dispatch/Clock.hpp"

namespace vernalo::platform {

// A counting semaphore. A handle: copies share one semaphore.
class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0);

  // Adds one; wakes one waiter if any.
  void signal() const;
  // Takes one, waiting while there is none.
  void wait() const;
  // Returns false (taking nothing) when `timeout` on the Clock in force passes first.
  bool wait(Clock::Duration timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vernalo::platform
