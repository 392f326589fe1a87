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

bool VernaloTimeBank::tryConsume(double estimatedMs) {
  const double t = now_();
  const double elapsed = std::max(0.0, t - lastRefillAt_);
  tokensMs_ = std::min(tokensMs_ + elapsed * refillPerSecondMs_, capacityMs_);
  lastRefillAt_ = t;
  if (tokensMs_ < estimatedMs) return false;
  tokensMs_ -= estimatedMs;
  return true;
}

}  // namespace vernalo
