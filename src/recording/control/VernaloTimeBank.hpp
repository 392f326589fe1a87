#pragma once
// A token bucket of capture time: a pass may run only while the estimated durations of recent
// passes stay within the bank, which refills at a fixed rate up to its capacity.
//
// Threads: one at a time (the capture scheduler's main thread); no lock of its own.

#include <functional>

namespace vernalo {

class VernaloTimeBank {
 public:
  // Seconds on a monotonic clock.
  using Now = std::function<double()>;

  // Starts full. `clock` defaults to the clock's uptime.
  VernaloTimeBank(double capacityMs, double refillPerSecondMs, Now clock = {});

  // Whether a pass estimated at `estimatedMs` may run now; when it may, the estimate is taken out.
  // Refills first for the time since the last refill (nothing when the clock went back).
  bool tryConsume(double estimatedMs);

  // Adds what the time since the last refill earned, up to the capacity (nothing when the clock
  // went back).
  void refill();
  // Takes `ms` out without asking, never below empty (a pass that must run on an empty bank).
  void charge(double ms);
  // Puts back a charged estimate and takes the real cost instead, kept within 0 … capacity.
  void settle(double estimatedMs, double elapsedMs);

  double tokensMs() const { return tokensMs_; }
  double refillPerSecondMs() const { return refillPerSecondMs_; }

 private:
  double capacityMs_;
  double refillPerSecondMs_;
  Now now_;
  double tokensMs_;
  double lastRefillAt_;
};

}  // namespace vernalo
