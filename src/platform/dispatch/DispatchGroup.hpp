#pragma once

#include <memory>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Qos.hpp"

namespace vernalo::platform {

class DispatchQueue;

// Counts pieces of work under way. A handle: copies share one group, so closures capture it by
// value.
class DispatchGroup {
 public:
  DispatchGroup();

  void enter();
  // Each leave() matches one enter(); an unmatched leave() is refused loudly (error log, abort in
  // debug).
  void leave();
  // enter(), then queue `block` on `queue`, leave() after it ran.
  void async(DispatchQueue& queue, DispatchBlock block);
  // Queues `block` on `queue` the next time the count is zero (at once when it is zero now). Every
  // notification registered fires exactly once.
  void notify(DispatchQueue& queue, DispatchBlock block);
  // Waits until the count is zero. The timed form returns false when `timeout` on the Clock in
  // force passes first.
  void wait() const;
  bool wait(Clock::Duration timeout) const;

  // Current count (for diagnostics and tests).
  long count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vernalo::platform
