#pragma once

// The threads of a pool that wait for work; not for use outside src/platform/dispatch.
//
// Work wakes the thread that went idle last. A trickle of work is then served by one warm thread
// while the others keep waiting undisturbed and reach their idle timeout, so a pool shrinks back
// after a burst instead of sharing the trickle among every thread it ever started (which a shared
// condition variable does: it wakes its waiters roughly in the order they came).
//
// Threads: not synchronised on its own. Every call is made with the owning pool's mutex held, the
// mutex wait() is given. A waiter lives on its thread's stack; it is signalled under that mutex,
// so it cannot be gone while the signal is given.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace vernalo::platform::detail {

class IdleStack {
 public:
  // The calling thread waits, as the most recently idle one, until wakeTop() or wakeAll() picks it
  // or `timeout` passes (none: no limit). Spurious wake-ups neither end nor restart the wait.
  // Returns whether the thread was picked; a thread that was not has left the stack. A picked
  // thread is on its way (onTheirWay()) until it returns from here.
  bool wait(std::unique_lock<std::mutex>& lock, std::optional<std::chrono::milliseconds> timeout);

  // Picks the most recently idle waiter. False when none waits.
  bool wakeTop();
  // Picks every waiter.
  void wakeAll();

  // Waiting threads, not picked.
  int size() const { return static_cast<int>(waiters_.size()); }
  // Picked threads that have not yet returned from wait(): each is about to look at the pool's
  // work with the pool's mutex held.
  int onTheirWay() const { return onTheirWay_; }

 private:
  struct Waiter {
    std::condition_variable cv;
    bool picked = false;
  };

  std::vector<Waiter*> waiters_;  // the most recently idle last
  int onTheirWay_ = 0;
};

}  // namespace vernalo::platform::detail
