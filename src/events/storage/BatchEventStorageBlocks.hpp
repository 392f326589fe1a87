#pragma once
// Internal to the event store: how its operations enter their barrier block.

#include <algorithm>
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
  if constexpr (std::is_same_v<R, Result> || std::is_same_v<R, Counted>) {
    return std::unexpected(BatchStorageError{BatchStorageError::Kind::reentrantCall, {}, {}});
  } else if constexpr (std::is_same_v<R, StorageMetrics>) {
    StorageMetrics metrics;
    metrics.totalStorageSize = getCurrentStorageSize();
    return metrics;
  } else {
    return R{};
  }
}

template <class Keep>
std::vector<platform::Uuid> BatchEventStorage::indexedIds(BatchEventIndex::Handle lane,
                                                          Keep keep) const {
  std::vector<platform::Uuid> ids;
  for (const auto& place : index_.order(lane)) {
    if (keep(place.id, *index_.find(place.id))) ids.push_back(place.id);
  }
  // The folder's listing order, in which the full load went through them.
  std::sort(ids.begin(), ids.end(),
            [](const platform::Uuid& a, const platform::Uuid& b) { return a.bytes() < b.bytes(); });
  return ids;
}

template <class F>
void BatchEventStorage::later(F fn) {
  std::weak_ptr<BatchEventStorage> weak = weak_from_this();
  queue_->asyncBarrier([weak, fn = std::move(fn)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    detail::StoreBlockMark mark(self.get());
    fn(*self);
  });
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
