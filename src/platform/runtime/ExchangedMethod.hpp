#pragma once
// The stand-in for exchanging a method's implementation: a platform class that would call one of
// its own methods calls the hook in force instead, handing it the way to run the original.
//
// Installs are reference-counted. The first install puts its function in place; further installs
// only count (exchanging a second time would put the original back, so the function in place
// stays); each uninstall takes one count back and the last one puts the original back. A caller
// keeps the hook it took alive while it runs it, so an uninstall never destroys a function under a
// running call.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace vernalo::platform {

template <class Fn>
class ExchangedMethod {
 public:
  ExchangedMethod() = default;
  ExchangedMethod(const ExchangedMethod&) = delete;
  ExchangedMethod& operator=(const ExchangedMethod&) = delete;

  // Exchanges the method with `fn` unless it is exchanged already (then only counts). An empty
  // `fn` is refused (nothing changes, 0 returned). Returns the count of installs in force. Any
  // thread.
  std::size_t install(Fn fn) {
    if (!fn) return 0;
    std::lock_guard lock(mutex_);
    if (count_ == 0)
      hook_.store(std::make_shared<const Fn>(std::move(fn)), std::memory_order_release);
    return ++count_;
  }

  // Takes one install back; the last one puts the original back. An uninstall with none in force
  // is ignored. Returns the count left. Any thread.
  std::size_t uninstall() {
    std::shared_ptr<const Fn> released;  // destroyed after the lock, on this thread
    std::lock_guard lock(mutex_);
    if (count_ == 0) return 0;
    if (--count_ == 0) released = hook_.exchange(nullptr, std::memory_order_acq_rel);
    return count_;
  }

  // The function in place of the method, or null when the original is in force. Any thread.
  std::shared_ptr<const Fn> current() const { return hook_.load(std::memory_order_acquire); }

  std::size_t installCount() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::atomic<std::shared_ptr<const Fn>> hook_;
};

}  // namespace vernalo::platform
