#pragma once
// The clock of host-state sampling around record writes: the uptime in seconds and a delayed call.
// Plain value; its functions may be called from any thread.

#include <functional>

namespace vernalo {

struct VernaloStateSampleClock {
  std::function<double()> uptime;
  // Calls the function once, after the delay in seconds, on a queue of the clock's choosing.
  std::function<void(double, std::function<void()>)> after;

  // The platform clock in force (uptime; deadlines that post to the global utility queue), so a
  // test's manual clock moves sampling too.
  static VernaloStateSampleClock system();
};

}  // namespace vernalo
