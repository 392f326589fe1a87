/*
 * Runs a callback after a stretch without records, with one delayed item instead of one per
 * record. noteRecord stores the time and arms an item if none is waiting; fire then works out the
 * time left and either arms again or clears the state and calls back. The mutex guards the pending
 * item, the generation and the last record time.
 */
#include "recording/control/VernaloQuietPeriodTimer.hpp"

#include <chrono>
#include <utility>

#include "platform/dispatch/Clock.hpp"

namespace vernalo {

std::shared_ptr<VernaloQuietPeriodTimer> VernaloQuietPeriodTimer::create(
    double intervalSeconds, platform::DispatchQueue& queue, std::function<void()> onElapsed,
    Now now, Schedule schedule) {
  if (!now) {
    now = [] { return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count(); };
  }
  if (!schedule) {
    schedule = [&queue](double delay, const std::shared_ptr<platform::DispatchWorkItem>& item) {
      queue.asyncAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                           std::chrono::duration<double>(delay)),
                       item);
    };
  }
  return std::make_shared<VernaloQuietPeriodTimer>(Token{}, intervalSeconds, std::move(onElapsed),
                                                   std::move(now), std::move(schedule));
}

VernaloQuietPeriodTimer::VernaloQuietPeriodTimer(Token, double intervalSeconds,
                                                 std::function<void()> onElapsed, Now now,
                                                 Schedule schedule)
    : interval_(intervalSeconds),
      onElapsed_(std::move(onElapsed)),
      now_(std::move(now)),
      schedule_(std::move(schedule)) {}

void VernaloQuietPeriodTimer::noteRecord() {
  std::shared_ptr<platform::DispatchWorkItem> item;
  {
    std::lock_guard lock(mutex_);
    lastRecordAt_ = now_();
    if (work_) return;
    item = armLocked();
  }
  // Called after the lock is released, since a schedule that ran the item at once would enter
  // fire, which locks the same mutex.
  schedule_(interval_, std::move(item));
}

void VernaloQuietPeriodTimer::stop() {
  std::shared_ptr<platform::DispatchWorkItem> pending;
  {
    std::lock_guard lock(mutex_);
    pending = std::exchange(work_, nullptr);
    lastRecordAt_.reset();
  }
  // Cancelling releases the item's block; done outside the lock.
  if (pending) pending->cancel();
}

std::shared_ptr<platform::DispatchWorkItem> VernaloQuietPeriodTimer::armLocked() {
  const std::int64_t generation = ++generation_;
  // weak_from_this needs a shared_ptr owner, which create provides through make_shared.
  std::weak_ptr<VernaloQuietPeriodTimer> weak = weak_from_this();
  work_ = platform::DispatchWorkItem::create([weak, generation] {
    if (auto self = weak.lock()) self->fire(generation);
  });
  return work_;
}

void VernaloQuietPeriodTimer::fire(std::int64_t generation) {
  std::shared_ptr<platform::DispatchWorkItem> item;
  double remaining = 0;
  {
    std::lock_guard lock(mutex_);
    // An item already running when stop takes the lock finds work_ empty; if a record has armed a
    // new item since, the generation differs instead.
    if (generation != generation_ || !work_ || !lastRecordAt_) return;
    // With an interval of 180, an item armed at 0 and a last record at 100, the run at 180 finds
    // 100 seconds left and arms again for those.
    remaining = (*lastRecordAt_ + interval_) - now_();
    if (remaining > 0) {
      item = armLocked();
    } else {
      // Cleared before the callback runs, so a record noted from then on arms a new item.
      work_.reset();
      lastRecordAt_.reset();
    }
  }
  if (item) {
    schedule_(remaining, std::move(item));
  } else if (onElapsed_) {
    onElapsed_();
  }
}

}  // namespace vernalo
