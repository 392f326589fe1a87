#pragma once
// The integer written on the wire for a geometry value in points: halves away from zero, NaN as 0,
// clamped to the signed 32-bit range (infinities give the bounds). The result's type is 64 bits
// wide although its value always fits in 32. Pure; any thread.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace vernalo {

struct VernaloWireInteger {
  static constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  static constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();

  template <std::floating_point F>
  static std::int64_t rounded(F value) {
    const F r = std::round(value);  // halves away from zero
    if (std::isnan(r)) return 0;
    if (r >= static_cast<F>(kMax)) return kMax;
    if (r <= static_cast<F>(kMin)) return kMin;
    return static_cast<std::int64_t>(r);
  }
};

}  // namespace vernalo
