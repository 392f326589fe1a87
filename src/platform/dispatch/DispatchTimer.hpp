#pragma once

#include <memory>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Qos.hpp"

namespace vernalo::platform {

class DispatchQueue;

// A repeating timer whose handler runs on a queue. Deadlines come from the Clock in force at
// resume(): the n-th firing is due at resume time + initialDelay + (n - 1) * interval (no drift;
// with a SystemClock, deadlines missed while the process was stalled are skipped, not fired in a
// burst).
//
// Starts suspended: nothing fires before resume(). After cancel() returns, no handler run starts
// (a run already under way finishes). Destroying the last reference cancels it, so an owner keeps
// the timer in a member.
class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
 public:
  // `interval` must be positive (a non-positive one counts as 1 ms). `initialDelay` defaults to
  // `interval`.
  static std::shared_ptr<DispatchTimer> create(DispatchQueue& queue, Clock::Duration interval,
                                               DispatchBlock handler);
  static std::shared_ptr<DispatchTimer> create(DispatchQueue& queue, Clock::Duration interval,
                                               Clock::Duration initialDelay, DispatchBlock handler);
  ~DispatchTimer();
  DispatchTimer(const DispatchTimer&) = delete;
  DispatchTimer& operator=(const DispatchTimer&) = delete;

  // Arms the timer (once; later calls do nothing). Any thread.
  void resume();
  // Any thread, also from the handler.
  void cancel();
  bool isCancelled() const;
  Clock::Duration interval() const;

  struct State;

 private:
  explicit DispatchTimer(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// The platform's spelling of timer creation.
struct DispatchSource {
  static std::shared_ptr<DispatchTimer> makeTimer(DispatchQueue& queue, Clock::Duration interval,
                                                  DispatchBlock handler) {
    return DispatchTimer::create(queue, interval, std::move(handler));
  }
};

}  // namespace vernalo::platform
