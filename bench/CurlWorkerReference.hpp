#pragma once
// The bare reference of a hand-off: one reused curl easy handle driven by a thread of its own,
// while the caller waits for each answer, as a caller of an asynchronous session does. Beside the
// session it tells what any design with a network thread pays (the caller's wake-up, the request
// crossing threads) from what the session itself adds; beside the plain easy handle it is the
// price of that hand-off alone.
//
// The worker watches for the next request as the session's network loop does after a completion
// (50 microseconds: the first 25 spinning with the pause hint, then yielding) before it sleeps, so
// both meet the same follow-up.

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
  static constexpr std::chrono::microseconds kPausedWatch{25};
  static constexpr int kSpinsPerClockRead = 16;

  // Whether a request came within the watch.
  bool watch() const {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      for (int spin = 0; spin < kSpinsPerClockRead; ++spin) {
        if (requested_.load(std::memory_order_acquire)) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= start + kFollowUpWatch) return false;
      if (now >= start + kPausedWatch) std::this_thread::yield();
    }
  }

  void serve() {
    for (;;) {
      if (!watch()) requested_.wait(false, std::memory_order_acquire);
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
