#pragma once
// The wall clock in force (platform::Clock, the manual clock in tests) as milliseconds since 1970:
// the seconds times 1000, truncated toward zero. Any thread.

#include <chrono>
#include <cstdint>

#include "platform/dispatch/Clock.hpp"

namespace vernalo {

inline std::int64_t epochMillisNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             platform::Clock::shared()->now().time_since_epoch())
      .count();
}

}  // namespace vernalo
