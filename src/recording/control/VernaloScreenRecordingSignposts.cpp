#include "recording/control/VernaloScreenRecordingSignposts.hpp"

#include <string>

#include "core/log/SdkLogger.hpp"

namespace vernalo {
namespace {

// Signposts are for a developer profiling the app: written only when the host asked the SDK for
// debug output (its recording logger at debug or verbose) and the system log keeps debug entries.
// Otherwise every pass would put two lines per stage into the host's log.
bool signpostsEnabled(const platform::Logger& log) {
  return lr.isEnabled(LogLevel::debug) && log.isEnabled(platform::LogType::debug);
}

}  // namespace

VernaloOSSignposter::VernaloOSSignposter() : log_(kSubsystem, kCategory) {}

VernaloSignpostInterval VernaloOSSignposter::begin(
    VernaloScreenRecordingTelemetry::PassStage stage) const {
  const std::uint64_t id = nextId_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (signpostsEnabled(log_))
    log_.log(platform::LogType::debug,
             std::string("begin ") + rawValue(stage) + " #" + std::to_string(id));
  return VernaloSignpostInterval{stage, VernaloSignpostIntervalState{id}};
}

void VernaloOSSignposter::end(const VernaloSignpostInterval& interval) const {
  const auto* state = std::any_cast<VernaloSignpostIntervalState>(&interval.state);
  if (!state) return;
  if (signpostsEnabled(log_))
    log_.log(platform::LogType::debug,
             std::string("end ") + rawValue(interval.stage) + " #" + std::to_string(state->id));
}

}  // namespace vernalo
