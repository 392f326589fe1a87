#pragma once

#include <memory>

#include "platform/dispatch/Clock.hpp"

namespace vernalo::platform {

// The real clock: system_clock for wall time, steady_clock for uptime. Deadlines are served by one
// scheduler thread (started on first use) sleeping on a condition variable until the earliest one.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  WallTime now() const override;
  Duration uptime() const override;
  // Where the system refuses the scheduler thread (a pids limit), the deadline is kept and the
  // next schedule (or startThread) tries again: it fires once a thread could be had. Never throws
  // for it; the refusal is logged once per shortage.
  TimerId schedule(Duration deadline, DispatchBlock fire) override;
  bool cancel(TimerId id) override;

  // Starts the scheduler thread unless it runs; whether it runs. It runs for the clock's life once
  // started. Any thread.
  bool startThread();

  // The process-wide instance (never destroyed).
  static std::shared_ptr<SystemClock> instance();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vernalo::platform
