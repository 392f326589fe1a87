#pragma once
// The process's URL-session network threads, for its exit (internal to the URL session). Each
// thread may call into OpenSSL (through curl) until it has torn down its transfers, connections and
// trust store and released its OpenSSL thread state: it holds a pass of libcrypto's exit gate (see
// CryptoLibrary.hpp) for all that time. The gate's closing at exit wakes every network loop, which
// drops what is in flight, lets go of OpenSSL and drops its pass; the exit waits for that (bounded)
// before OpenSSL's clean-up, when a host armed one, runs. A forked child waits for none: the
// threads counted are its parent's.
//
// Part of the process's libcurl state, like curl's global initialisation: one per process, never
// destroyed (threads use it while the process exits). Any thread.

#include "platform/foundation/ExitGate.hpp"
#include "platform/net/CurlLibrary.hpp"

#include <expected>
#include <mutex>
#include <set>
#include <string>

namespace vernalo::platform::detail {

// Loads curl and initialises it once per process, with libcrypto (the trust decisions read
// certificates through its table; curl's libssl mapped it); the reason when either does not load.
// libcrypto is loaded, OpenSSL initialised without its exit clean-up and libcrypto's exit gate set
// before curl initialises OpenSSL for itself. Any thread.
std::expected<const CurlLibrary*, std::string> initCurlOnce();

class NetworkThreads {
 public:
  static NetworkThreads& process();

  // The calling network thread is about to use OpenSSL (through curl) for the first time: the pass
  // it holds until it is done with OpenSSL for good (it drops it on this thread). Closed when the
  // process is exiting: the thread must not start using OpenSSL then.
  ExitGate::Pass enter();
  // The entered thread's loop over `multi` is starting: the exit wakes it (at once when the exit
  // has already begun).
  void list(CURLM* multi);
  // The loop's multi handle is about to be cleaned up: the exit no longer wakes it.
  void unlist(CURLM* multi);
  // Whether the process is exiting: loops stop at once, dropping what is in flight.
  bool exiting() const;

  // Run by the closing of libcrypto's gate (set at curl's initialisation): wakes every listed loop.
  static void wakeAll();

 private:
  NetworkThreads() = default;

  std::mutex mutex_;
  std::set<CURLM*> loops_;
};

}  // namespace vernalo::platform::detail
