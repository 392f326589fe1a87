#pragma once
// Internal to the event store: how its operations enter their barrier block.

#include <type_traits>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::detail {

// The store whose block runs on this thread, if any: a call from there into the same store is the
// re-entrant call that would wait for itself.
const BatchEventStorage*& storeInBlockOnThisThread();

class StoreBlockMark {
 public:
  explicit StoreBlockMark(const BatchEventStorage* store)
      : previous_(std::exchange(storeInBlockOnThisThread(), store)) {}
  ~StoreBlockMark() { storeInBlockOnThisThread() = previous_; }
  StoreBlockMark(const StoreBlockMark&) = delete;
  StoreBlockMark& operator=(const StoreBlockMark&) = delete;

 private:
  const BatchEventStorage* previous_;
};

// The clock's current time in the queue's terms; each operation reads it once.
inline ReferenceSeconds nowSeconds() { return referenceSeconds(platform::Clock::shared()->now()); }

}  // namespace vernalo::detail

namespace vernalo {

template <class R>
R BatchEventStorage::refused() const {
  if constexpr (std::is_same_v<R, Result>) {
    return std::unexpected(BatchStorageError{BatchStorageError::Kind::reentrantCall, {}, {}});
  } else if constexpr (std::is_same_v<R, StorageMetrics>) {
    StorageMetrics metrics;
    metrics.totalStorageSize = getCurrentStorageSize();
    return metrics;
  } else {
    return R{};
  }
}

template <class F>
auto BatchEventStorage::exclusive(const char* operation, F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (insideOwnBlock()) {
    la.error(std::string("Event queue operation ") + operation +
             " called from inside the queue's own work; refused");
    return refused<R>();
  }
  return queue_->syncBarrier([this, &fn]() -> R {
    detail::StoreBlockMark mark(this);
    return fn();
  });
}

}  // namespace vernalo
