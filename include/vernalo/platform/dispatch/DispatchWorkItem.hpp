#pragma once

#include <memory>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Clock.hpp"
#include "vernalo/platform/dispatch/Qos.hpp"

namespace vernalo::platform {

class DispatchQueue;

// A cancellable block. Queues, asyncAfter and timers run it through perform(); once cancelled it
// never starts again (a run already under way finishes). Cancelling releases the block and its
// captures.
class VERNALO_EXPORT DispatchWorkItem : public std::enable_shared_from_this<DispatchWorkItem> {
 public:
  static std::shared_ptr<DispatchWorkItem> create(DispatchBlock block);
  explicit DispatchWorkItem(DispatchBlock block);
  ~DispatchWorkItem();
  DispatchWorkItem(const DispatchWorkItem&) = delete;
  DispatchWorkItem& operator=(const DispatchWorkItem&) = delete;

  // Runs the block on the calling thread unless cancelled. Any thread.
  void perform();
  // Any thread; also from inside the block. A pending asyncAfter deadline of this item is
  // forgotten.
  void cancel();
  bool isCancelled() const;

  // Waits until the item has run once, or has been cancelled without a run in progress. Returns
  // false when `timeout` (on the Clock in force) passes first.
  void wait();
  bool wait(Clock::Duration timeout);
  // Queues `block` on `queue` once the item has run or was cancelled (at once when that already
  // happened).
  void notify(DispatchQueue& queue, DispatchBlock block);

 private:
  friend class DispatchQueue;
  // The clock deadline that will queue this item (asyncAfter), forgotten on cancel().
  void attachDeadline(std::weak_ptr<Clock> clock, Clock::TimerId id);

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vernalo::platform
