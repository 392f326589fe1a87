/*
 * Keeps a mutex-guarded list of weak observer references next to an atomic copy of its size. Each
 * change to the list prunes expired entries and then publishes the new size; readers check that
 * size first and take the mutex only when something is listed.
 */
#include "platform/net/UrlSessionObservers.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vernalo::platform::detail {
namespace {

// `list` is touched only with `mutex` held, and `count` is stored before that lock is released, so
// it mirrors `list.size()` between changes.
struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<UrlSessionObserver>> list;
  std::atomic<std::size_t> count{0};
};

Registry& registry() {
  // Never destroyed: the SDK's threads may still read it while the process exits.
  static auto* const made = new Registry();
  return *made;
}

}  // namespace

void UrlSessionObservers::add(const std::shared_ptr<UrlSessionObserver>& observer) {
  auto& registry = detail::registry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.list, [](const auto& weak) { return weak.expired(); });
  registry.list.push_back(observer);
  registry.count.store(registry.list.size(), std::memory_order_release);
}

void UrlSessionObservers::remove(const UrlSessionObserver* observer) {
  auto& registry = detail::registry();
  std::lock_guard lock(registry.mutex);
  std::erase_if(registry.list, [observer](const auto& weak) {
    auto live = weak.lock();
    return !live || live.get() == observer;
  });
  registry.count.store(registry.list.size(), std::memory_order_release);
}

bool UrlSessionObservers::any() { return registry().count.load(std::memory_order_acquire) != 0; }

std::vector<std::shared_ptr<UrlSessionObserver>> UrlSessionObservers::live() {
  // An expired observer still counted as 1 costs a lock and a walk, and the result is empty.
  if (!any()) return {};
  auto& registry = detail::registry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::shared_ptr<UrlSessionObserver>> live;
  for (const auto& weak : registry.list) {
    // The strong references keep the observers alive after the lock is released, so callers can
    // run them without holding the mutex.
    if (auto observer = weak.lock()) live.push_back(std::move(observer));
  }
  return live;
}

}  // namespace vernalo::platform::detail
