#pragma once
// Tells the install when recording has gone quiet: `onElapsed` runs once the quiet period has
// passed since the last noted record. Every record pushes the deadline back.
//
// At most one work item is pending; when it runs it re-checks the deadline against the last record
// and either fires or re-arms for the time left, so noting a record only stores a time stamp. Each
// armed item carries a generation: an item made stale by a newer arming or by stop() does nothing.
// Pending items hold the timer weakly, so a released timer never fires.
//
// Threads: noteRecord() and stop() from any thread; items run on the schedule queue. The timer's
// lock is never held while scheduling or calling `onElapsed`, which may call into the install and
// the gate.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"

namespace vernalo {

class VernaloQuietPeriodTimer : public std::enable_shared_from_this<VernaloQuietPeriodTimer> {
 public:
  // The quiet period the install uses.
  static constexpr double kQuietPeriodSeconds = 180;

  // Seconds on a monotonic clock.
  using Now = std::function<double()>;
  // Runs the item after the delay (seconds).
  using Schedule =
      std::function<void(double delaySeconds, std::shared_ptr<platform::DispatchWorkItem> item)>;

  // `now` defaults to the clock's uptime; `schedule` to asyncAfter on `queue`, which must outlive
  // the timer's items (the main queue in the install).
  static std::shared_ptr<VernaloQuietPeriodTimer> create(double intervalSeconds,
                                                         platform::DispatchQueue& queue,
                                                         std::function<void()> onElapsed,
                                                         Now now = {}, Schedule schedule = {});

  // Notes a buffered record: stores its time and arms an item when none is pending. Any thread.
  void noteRecord();
  // Cancels the pending item and forgets the last record. Any thread.
  void stop();

 private:
  struct Token {};

 public:
  VernaloQuietPeriodTimer(Token, double intervalSeconds, std::function<void()> onElapsed, Now now,
                          Schedule schedule);

 private:
  // Lock held: a new item for a new generation, stored as the pending one.
  std::shared_ptr<platform::DispatchWorkItem> armLocked();
  void fire(std::int64_t generation);

  const double interval_;
  const std::function<void()> onElapsed_;
  const Now now_;
  const Schedule schedule_;

  std::mutex mutex_;
  std::shared_ptr<platform::DispatchWorkItem> work_;
  std::int64_t generation_ = 0;
  std::optional<double> lastRecordAt_;
};

}  // namespace vernalo
