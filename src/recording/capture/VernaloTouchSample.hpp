#pragma once
// One observed touch as the touch stream hands it from the main thread to its queue: the
// recorder's pointer id for the finger, its phase, where it was (window points, not rounded) and
// when (wall-clock ms since 1970). A plain value; any thread.

#include <cstdint>

namespace vernalo {

struct VernaloTouchSample {
  enum class Phase { down, move, up };

  std::int64_t pointer = 0;
  Phase phase = Phase::down;
  double x = 0;
  double y = 0;
  std::int64_t timestampMs = 0;

  bool operator==(const VernaloTouchSample&) const = default;
};

}  // namespace vernalo
