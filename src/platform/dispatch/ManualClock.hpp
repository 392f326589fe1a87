#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/dispatch/Clock.hpp"

namespace vernalo::platform {

// A clock that moves only when a test says so.
//
//   auto clock = std::make_shared<ManualClock>();
//   Clock::install(clock);                 // Clock::uninstall() afterwards (or ScopedManualClock)
//   queue->asyncAfter(5s, work);
//   clock->advance(5s);                    // posts `work` to `queue`
//   queue->sync([] {});                    // waits until it (and everything before it) has run
//
// advance() posts the work that falls due; it does not wait for the queues to run it (tests wait
// with `queue->sync([]{})`, or `syncBarrier` on a concurrent queue).
class ManualClock final : public Clock {
 public:
  // Wall time starts at `start` (default 2026-01-01T00:00:00Z), uptime at `uptime`.
  explicit ManualClock(WallTime start = defaultStart(), Duration uptime = Duration::zero());
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  WallTime now() const override;
  Duration uptime() const override;
  TimerId schedule(Duration deadline, DispatchBlock fire) override;
  bool cancel(TimerId id) override;

  // Moves wall time and uptime forward by `d` (negative values count as zero). Every deadline that
  // falls within the step fires, in deadline order, on the calling thread, with now()/uptime() set
  // to that deadline while it fires; deadlines scheduled by a firing closure that fall within the
  // step fire too (a repeating timer fires once per interval passed). Calls to advance() from
  // several threads run one after the other.
  void advance(Duration d);
  // Sets the wall time only; fires nothing.
  void setNow(WallTime t);

  // Deadlines still waiting.
  std::size_t pendingCount() const;
  // The earliest waiting deadline, in uptime terms.
  std::optional<Duration> nextDeadline() const;

  static WallTime defaultStart();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vernalo::platform
