#include "platform/net/CurlNetworkThreads.hpp"

#include <cstdlib>
#include <mutex>

#include "platform/foundation/CryptoLibrary.hpp"

namespace vernalo::platform::detail {
namespace {

thread_local bool onNetworkThread = false;

}  // namespace

std::expected<const CurlLibrary*, std::string> initCurlOnce() {
  // libcrypto first: its loader initialises OpenSSL without the exit clean-up, which curl's own
  // initialisation would otherwise arm.
  if (auto crypto = loadCryptoLibrary(); !crypto) return std::unexpected(crypto.error());
  auto library = loadCurlLibrary();
  if (!library) return library;
  static std::once_flag once;
  std::call_once(once, [&library] {
    (*library)->curl_global_init(CURL_GLOBAL_DEFAULT);
    NetworkThreads::process().stopAllAtExit();
  });
  return library;
}

NetworkThreads& NetworkThreads::process() {
  static auto* const threads = new NetworkThreads();
  return *threads;
}

void NetworkThreads::stopAllAtExit() {
  std::atexit([] { process().stopAll(); });
}

void NetworkThreads::markCurrentThread() { onNetworkThread = true; }

bool NetworkThreads::enter() {
  std::lock_guard lock(mutex_);
  if (exiting_.load(std::memory_order_acquire)) return false;
  ++running_;
  return true;
}

void NetworkThreads::list(CURLM* multi) {
  std::lock_guard lock(mutex_);
  loops_.insert(multi);
  // The exit began after this thread entered and before its loop was listed: the loop waits
  // without a bound, so it is woken here to see the exit.
  if (exiting_.load(std::memory_order_acquire)) curl().curl_multi_wakeup(multi);
}

void NetworkThreads::unlist(CURLM* multi) {
  std::lock_guard lock(mutex_);
  loops_.erase(multi);
}

void NetworkThreads::leave() {
  std::lock_guard lock(mutex_);
  --running_;
  done_.notify_all();
}

void NetworkThreads::stopAll() {
  // In a child forked without exec the threads counted are its parent's, none of which came along,
  // and the lock is as it stood at the fork (a parent thread may have held it): the child's exit
  // waits for nothing.
  if (ProcessInfo::forkGeneration() != generation_) return;
  std::unique_lock lock(mutex_);
  exiting_.store(true, std::memory_order_release);
  for (CURLM* multi : loops_) curl().curl_multi_wakeup(multi);
  const int self = onNetworkThread ? 1 : 0;
  done_.wait_for(lock, kExitWait, [&] { return running_ <= self; });
}

}  // namespace vernalo::platform::detail
