#pragma once
// Timing of the stages of a capture pass: the process's uptime in seconds, and the end of one
// stage (its signpost interval ended, its duration in milliseconds recorded on
// "screen_recording_pass_duration_ms" {"mode", "stage"}).
//
// Threads: any.

#include <chrono>

#include "platform/dispatch/Clock.hpp"
#include "recording/control/VernaloScreenRecordingEnums.hpp"
#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

inline double passUptimeSeconds() {
  return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
}

inline void recordPassStage(VernaloScreenRecordingTelemetry& telemetry,
                            const VernaloScreenRecordingSignposting& signposts,
                            const VernaloSignpostInterval& interval, double since,
                            VernaloScreenRecordingMode mode) {
  const double now = passUptimeSeconds();
  signposts.end(interval);
  telemetry.record(VernaloScreenRecordingTelemetry::Metric::passDurationMs, (now - since) * 1000,
                   {{"mode", label(mode)}, {"stage", rawValue(interval.stage)}});
}

}  // namespace vernalo
