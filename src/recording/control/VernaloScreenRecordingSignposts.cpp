#include "recording/control/VernaloScreenRecordingSignposts.hpp"

#include <string>

namespace vernalo {

VernaloOSSignposter::VernaloOSSignposter() : log_(kSubsystem, kCategory) {}

VernaloSignpostInterval VernaloOSSignposter::begin(
    VernaloScreenRecordingTelemetry::PassStage stage) const {
  const std::uint64_t id = nextId_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (log_.isEnabled(platform::LogType::debug))
    log_.log(platform::LogType::debug,
             std::string("begin ") + rawValue(stage) + " #" + std::to_string(id));
  return VernaloSignpostInterval{stage, VernaloSignpostIntervalState{id}};
}

void VernaloOSSignposter::end(const VernaloSignpostInterval& interval) const {
  const auto* state = std::any_cast<VernaloSignpostIntervalState>(&interval.state);
  if (!state) return;
  if (log_.isEnabled(platform::LogType::debug))
    log_.log(platform::LogType::debug,
             std::string("end ") + rawValue(interval.stage) + " #" + std::to_string(state->id));
}

}  // namespace vernalo
