/*
 * Keeps a balance of milliseconds that grows with elapsed time and shrinks with capture work; each
 * operation that changes it refills first, so it acts on the current balance.
 */
#include "recording/control/VernaloTimeBank.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/dispatch/Clock.hpp"

namespace vernalo {

VernaloTimeBank::VernaloTimeBank(double capacityMs, double refillPerSecondMs, Now clock)
    : capacityMs_(capacityMs),
      refillPerSecondMs_(refillPerSecondMs),
      now_(clock ? std::move(clock) : Now([] {
        return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
      })),
      tokensMs_(capacityMs),
      lastRefillAt_(now_()) {}

void VernaloTimeBank::refill() {
  const double t = now_();
  const double elapsed = std::max(0.0, t - lastRefillAt_);
  tokensMs_ = std::min(tokensMs_ + elapsed * refillPerSecondMs_, capacityMs_);
  // Moves even when the clock went back, so earning resumes from the new time.
  lastRefillAt_ = t;
}

void VernaloTimeBank::charge(double ms) {
  refill();
  tokensMs_ = std::max(0.0, tokensMs_ - ms);
}

void VernaloTimeBank::settle(double estimatedMs, double elapsedMs) {
  refill();
  // With 30 ms left, an estimate of 10 and a real cost of 25 leave 15.
  tokensMs_ = std::min(std::max(tokensMs_ + estimatedMs - elapsedMs, 0.0), capacityMs_);
}

bool VernaloTimeBank::tryConsume(double estimatedMs) {
  refill();
  if (tokensMs_ < estimatedMs) return false;
  tokensMs_ -= estimatedMs;
  return true;
}

}  // namespace vernalo
