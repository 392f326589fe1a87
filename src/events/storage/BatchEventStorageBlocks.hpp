#pragma once
// Internal to the event store: how its operations enter their barrier block.

#include <utility>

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

}  // namespace vernalo::detail

namespace vernalo {

template <class F>
auto BatchEventStorage::exclusive(F&& fn) {
  return queue_->syncBarrier([this, &fn]() {
    detail::StoreBlockMark mark(this);
    return fn();
  });
}

}  // namespace vernalo
