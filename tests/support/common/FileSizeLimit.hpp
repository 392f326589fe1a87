#pragma once
// A file-size limit (the soft RLIMIT_FSIZE) lowered for one scope of a test, as a host's
// `ulimit -f` sets one, with a handler of SIGXFSZ standing for the host's own disposition: it
// counts every SIGXFSZ that reaches the process instead of ending the test program, as the default
// would.
//
//   ScopedFileSizeLimit limit(64 * 1024);
//   … a write past 64 KiB …
//   EXPECT_EQ(ScopedFileSizeLimit::delivered(), 0);   // the SDK's write raised none at the host
//
// Both are process-wide: every thread's writes meet the limit while the scope lasts. The limit,
// the handler and the count are restored or reset when it ends. Not nestable.

#include <signal.h>
#include <sys/resource.h>

#include <atomic>

namespace vernalo::testing {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    counter().store(0);
    struct sigaction counting {};
    counting.sa_handler = &count;
    sigemptyset(&counting.sa_mask);
    ::sigaction(SIGXFSZ, &counting, &savedAction_);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // The SIGXFSZ signals the process received (its handler ran) since the scope began.
  static int delivered() { return counter().load(); }
  // The handler in force while the scope lasts (what a test compares the disposition with).
  static void count(int) { counter().fetch_add(1); }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> value{0};
    return value;
  }

  struct rlimit saved_ {};
  struct sigaction savedAction_ {};
};

}  // namespace vernalo::testing
