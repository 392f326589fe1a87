#pragma once
// The process's URL-session network threads, for its exit (internal to the URL session). Each
// thread may call into OpenSSL (through curl) until it has torn down its transfers, connections and
// trust store and released its OpenSSL thread state. The SDK initialises OpenSSL without its exit
// clean-up, but a host that initialised OpenSSL before it has armed one (whoever initialises it
// first decides), so the exit first stops every network loop and waits, bounded, until each thread
// is done with OpenSSL. A forked child waits for none: the threads counted are its parent's.
//
// Part of the process's libcurl state, like curl's global initialisation: one per process, never
// destroyed (threads use it while the process exits). Any thread.

#include "platform/foundation/ProcessInfo.hpp"
#include "platform/net/CurlLibrary.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <set>
#include <string>

namespace vernalo::platform::detail {

// Loads curl and initialises it once per process, with libcrypto (the trust decisions read
// certificates through its table; curl's libssl mapped it); the reason when either does not load.
// libcrypto is loaded, and OpenSSL initialised without its exit clean-up, before curl initialises
// OpenSSL for itself; when the host initialised it first, its clean-up runs at exit only after
// every network thread let go of OpenSSL (NetworkThreads below). Any thread.
std::expected<const CurlLibrary*, std::string> initCurlOnce();

class NetworkThreads {
 public:
  // Longest wait of the exit (a thread blocked in a completion cannot answer).
  static constexpr std::chrono::seconds kExitWait{2};

  static NetworkThreads& process();

  // Registers the wait at exit. Called once, right after curl's global initialisation, so it runs
  // before any clean-up OpenSSL registered when it was initialised earlier. A network thread that
  // never opened its network (curl is loaded on a session's first request) is not waited for.
  void stopAllAtExit();
  // Marks the calling thread as a network thread (its own loop is not waited for at exit).
  static void markCurrentThread();

  // The calling network thread is about to use OpenSSL (through curl) for the first time: it is
  // counted in the exit wait from now on. False, and not counted, when the process is exiting: the
  // thread must not start using OpenSSL then.
  bool enter();
  // The entered thread's loop over `multi` is starting: the exit wakes it (at once when the exit
  // has already begun).
  void list(CURLM* multi);
  // The loop's multi handle is about to be cleaned up: the exit no longer wakes it.
  void unlist(CURLM* multi);
  // The thread that entered is done with OpenSSL for good.
  void leave();
  // Whether the process is exiting: loops stop at once, dropping what is in flight.
  bool exiting() const { return exiting_.load(std::memory_order_acquire); }

  // Every loop is told to stop; returns once each thread is done with OpenSSL (or after
  // kExitWait). The calling thread's own loop, if any, cannot stop from here and is not waited for.
  // In a forked child it returns at once, touching nothing.
  void stopAll();

 private:
  NetworkThreads() = default;

  // The process whose threads are counted: the one that made this (a forked child's are not).
  const std::uint64_t generation_ = ProcessInfo::forkGeneration();
  std::mutex mutex_;
  std::condition_variable done_;
  std::set<CURLM*> loops_;
  int running_ = 0;
  std::atomic<bool> exiting_{false};
};

}  // namespace vernalo::platform::detail
