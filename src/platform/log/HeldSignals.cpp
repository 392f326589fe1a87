/*
 * Blocks signals for a scope and records what that changed, so the destructor can discard what
 * arrived and restore the mask.
 */
#include "platform/log/HeldSignals.hpp"

#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace vernalo::platform {

HeldSignals::HeldSignals(std::initializer_list<int> signals) noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : signals) {
    if (count_ == kMaxSignals) break;
    signals_[count_++] = signal;
    sigaddset(&held, signal);
  }
  sigset_t before;
  sigemptyset(&before);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  sigemptyset(&blockedHere_);
  for (std::size_t i = 0; i < count_; ++i) {
    // In a nested hold the signal is already blocked, so the inner hold does not record it and its
    // end leaves the outer hold in force.
    if (sigismember(&before, signals_[i]) != 1) sigaddset(&blockedHere_, signals_[i]);
  }
  // Read once blocked: a signal that arrives from here on stays pending until the end.
  sigemptyset(&pendingBefore_);
  sigpending(&pendingBefore_);
}

HeldSignals::~HeldSignals() {
  const int savedErrno = errno;
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (std::size_t i = 0; i < count_; ++i) {
    const int signal = signals_[i];
    if (sigismember(&pending, signal) != 1 || sigismember(&pendingBefore_, signal) == 1) continue;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    const timespec now{};
    // The zero timeout makes this return at once; only an interrupted call is repeated.
    while (sigtimedwait(&only, nullptr, &now) == -1 && errno == EINTR) {
    }
  }
  // Must follow the draining: unblocking first would deliver the pending signal.
  pthread_sigmask(SIG_UNBLOCK, &blockedHere_, nullptr);
  errno = savedErrno;
}

}  // namespace vernalo::platform
