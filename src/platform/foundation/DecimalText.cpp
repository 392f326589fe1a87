#include "platform/foundation/DecimalText.hpp"

#include <algorithm>
#include <charconv>

namespace vernalo::platform {

std::string fixedDecimal(double value, int decimals) {
  // 309 digits before the point for the largest double, the point, at most 17 decimals, a sign.
  char buffer[340];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                     std::chars_format::fixed, std::clamp(decimals, 0, 17));
  return std::string(buffer, written.ptr);
}

}  // namespace vernalo::platform
