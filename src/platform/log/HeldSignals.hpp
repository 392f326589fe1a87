#pragma once
// Signals that a write of ours may raise, held off the writing thread while it writes: SIGPIPE (a
// reader that has gone) and SIGXFSZ (a file that would pass the process's file-size limit). Both
// end the process by default; held, the write fails with its errno (EPIPE, EFBIG) instead, and the
// writer reports that as any other failure. Every writer of the SDK holds them through this one
// type: the system log's stderr sink, the file system's writes, the crash handler's report.

#include <signal.h>

#include <cstddef>
#include <initializer_list>

namespace vernalo::platform {

// For its life, the signals given are blocked on the calling thread only (no other thread's mask
// changes, and the host's dispositions are never touched). At its end each of them that became
// pending meanwhile, and was not pending when the hold began, is taken off (sigtimedwait with no
// wait): the one a write of ours raised. One that was pending before (the host's own, kept blocked
// or raised just before) stays pending. (One sent to the process while the hold lasts, pending
// only because every thread holds it back, is taken as the write's own.) Then only the signals
// this hold blocked are unblocked again; errno is kept as the held code left it.
//
// Async-signal-safe: system calls only (pthread_sigmask, sigpending, sigtimedwait), no lock, no
// allocation, so a signal handler may hold them around its own writes. Not copyable or movable: it
// belongs to the thread and the scope that made it.
class HeldSignals {
 public:
  // Holds the signals given (at most kMaxSignals; further ones are not held).
  explicit HeldSignals(std::initializer_list<int> signals) noexcept;
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  static constexpr std::size_t kMaxSignals = 4;

 private:
  int signals_[kMaxSignals] = {};
  std::size_t count_ = 0;
  sigset_t blockedHere_;    // the held signals that were not blocked before
  sigset_t pendingBefore_;  // what was pending (thread and process) when the hold began
};

}  // namespace vernalo::platform
