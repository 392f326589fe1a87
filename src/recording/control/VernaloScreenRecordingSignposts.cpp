/*
 * Turns the start and end of a pass stage into two verbose log lines, paired by a number that
 * travels from begin to end inside the interval's type-erased state.
 */
#include "recording/control/VernaloScreenRecordingSignposts.hpp"

#include <string>

#include "core/log/SdkLogger.hpp"

namespace vernalo {

VernaloSignpostInterval VernaloOSSignposter::begin(
    VernaloScreenRecordingTelemetry::PassStage stage) const {
  // fetch_add returns the value before the addition, so + 1 makes the first id 1. Relaxed order is
  // enough because the counter guards no other data.
  const std::uint64_t id = nextId_.fetch_add(1, std::memory_order_relaxed) + 1;
  lr.verbose([&] { return std::string("begin ") + rawValue(stage) + " #" + std::to_string(id); });
  return VernaloSignpostInterval{stage, VernaloSignpostIntervalState{id}};
}

void VernaloOSSignposter::end(const VernaloSignpostInterval& interval) const {
  const auto* state = std::any_cast<VernaloSignpostIntervalState>(&interval.state);
  if (!state) return;
  lr.verbose([&] {
    return std::string("end ") + rawValue(interval.stage) + " #" + std::to_string(state->id);
  });
}

}  // namespace vernalo
