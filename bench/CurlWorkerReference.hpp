#pragma once
// The bare reference of a hand-off: one reused curl easy handle driven by a thread of its own,
// while the caller waits for each answer, as a caller of an asynchronous session does. Beside the
// session it tells what any design with a network thread pays (the caller's wake-up, the request
// crossing threads) from what the session itself adds; beside the plain easy handle it is the
// price of that hand-off alone.
//
// The worker watches for the next request for as long as the session's network loop does after a
// completion (50 microseconds, yielding) before it sleeps, so both meet the same follow-up.

#include <atomic>
#include <chrono>
#include <semaphore>
#include <string>
#include <string_view>
#include <thread>

#include "CurlReference.hpp"

namespace vernalo::bench {

class CurlOnAWorker {
 public:
  // `body` must outlive the worker (curl reads it in place).
  CurlOnAWorker(const std::string& url, std::string_view body)
      : post_(url, body), worker_([this] { serve(); }) {}
  ~CurlOnAWorker() {
    stopping_.store(true);
    requested_.store(true);
    requested_.notify_one();
    worker_.join();
  }
  CurlOnAWorker(const CurlOnAWorker&) = delete;
  CurlOnAWorker& operator=(const CurlOnAWorker&) = delete;

  // One POST on the worker; the calling thread waits for it. True when it was answered 200.
  bool perform() {
    requested_.store(true, std::memory_order_release);
    requested_.notify_one();
    answered_.acquire();
    return ok_.load(std::memory_order_acquire);
  }

 private:
  static constexpr std::chrono::microseconds kFollowUpWatch{50};

  void serve() {
    for (;;) {
      const auto until = std::chrono::steady_clock::now() + kFollowUpWatch;
      while (!requested_.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= until) {
          requested_.wait(false, std::memory_order_acquire);
          break;
        }
        std::this_thread::yield();
      }
      requested_.store(false, std::memory_order_relaxed);
      if (stopping_.load()) return;
      ok_.store(post_.perform(), std::memory_order_release);
      answered_.release();
    }
  }

  ReusedCurlPost post_;
  std::atomic<bool> requested_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ok_{false};
  std::binary_semaphore answered_{0};
  std::thread worker_;
};

}  // namespace vernalo::bench
