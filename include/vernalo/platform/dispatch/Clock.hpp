#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Qos.hpp"

namespace vernalo::platform {

// Wall time, monotonic uptime and one-shot deadlines. Every delayed or repeating piece of work of
// the SDK (asyncAfter, DispatchTimer, waits with a time-out) is scheduled through
// `Clock::shared()`, so a test that installs a `ManualClock` decides when anything time-based
// happens.
//
// Timed waits (semaphore, group, work item) measure their time-out on this clock too: under a
// ManualClock they give up only when some other thread advances it past the time-out; a time-out of
// zero or less only polls.
//
// Deadlines are in uptime terms: changing the wall time (`ManualClock::setNow`, a system clock
// jump) never fires or delays anything.
class VERNALO_EXPORT Clock {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using Duration = std::chrono::nanoseconds;
  // Identifies a scheduled deadline; 0 is never used.
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;

  // Current wall-clock time. Any thread.
  virtual WallTime now() const = 0;
  // Monotonic time since an arbitrary fixed origin; never goes backwards. Any thread.
  virtual Duration uptime() const = 0;

  // Calls `fire` once, when uptime() reaches `deadline` (at once, from the clock's own thread, when
  // it already has). `fire` runs on a thread of the clock (SystemClock: its scheduler thread;
  // ManualClock: the thread calling advance) with no lock of the clock held; it must be short and
  // must not block: it normally posts to a queue. Deadlines fire in deadline order, equal deadlines
  // in scheduling order. Any thread, also from inside a `fire`.
  virtual TimerId schedule(Duration deadline, DispatchBlock fire) = 0;
  // Forgets a scheduled deadline and destroys its closure. Returns false when it already fired or
  // was cancelled. A `fire` already running is not waited for. Any thread.
  virtual bool cancel(TimerId id) = 0;

  // Convenience: schedule(uptime() + delay, fire).
  TimerId scheduleAfter(Duration delay, DispatchBlock fire) {
    return schedule(uptime() + delay, std::move(fire));
  }

  // The clock in force: the installed one, else the process-wide SystemClock. Any thread.
  static std::shared_ptr<Clock> shared();
  // Makes `clock` the clock in force (tests). Work already scheduled stays on the clock it was
  // scheduled with. A null clock is the same as uninstall().
  static void install(std::shared_ptr<Clock> clock);
  // Restores the process-wide SystemClock.
  static void uninstall();
};

}  // namespace vernalo::platform
