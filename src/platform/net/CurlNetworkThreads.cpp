#include "platform/net/CurlNetworkThreads.hpp"

#include <mutex>

#include "platform/foundation/CryptoLibrary.hpp"

namespace vernalo::platform::detail {

std::expected<const CurlLibrary*, std::string> initCurlOnce() {
  // libcrypto first: its loader initialises OpenSSL without the exit clean-up, which curl's own
  // initialisation would otherwise arm, and sets libcrypto's exit gate.
  if (auto crypto = loadCryptoLibrary(); !crypto) return std::unexpected(crypto.error());
  auto library = loadCurlLibrary();
  if (!library) return library;
  static std::once_flag once;
  std::call_once(once, [&library] {
    (*library)->curl_global_init(CURL_GLOBAL_DEFAULT);
    cryptoExitGate().wakeOnClosing(&NetworkThreads::wakeAll);
  });
  return library;
}

NetworkThreads& NetworkThreads::process() {
  static auto* const threads = new NetworkThreads();
  return *threads;
}

ExitGate::Pass NetworkThreads::enter() { return cryptoExitGate().enter(); }

bool NetworkThreads::exiting() const { return cryptoExitGate().closed(); }

void NetworkThreads::list(CURLM* multi) {
  std::lock_guard lock(mutex_);
  loops_.insert(multi);
  // The exit began after this thread entered and before its loop was listed: the loop waits
  // without a bound, so it is woken here to see the exit.
  if (exiting()) curl().curl_multi_wakeup(multi);
}

void NetworkThreads::unlist(CURLM* multi) {
  std::lock_guard lock(mutex_);
  loops_.erase(multi);
}

void NetworkThreads::wakeAll() {
  NetworkThreads& threads = process();
  std::lock_guard lock(threads.mutex_);
  for (CURLM* multi : threads.loops_) curl().curl_multi_wakeup(multi);
}

}  // namespace vernalo::platform::detail
