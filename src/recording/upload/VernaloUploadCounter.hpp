#pragma once
// One telemetry count to add, as the batch planner and the outcome policy hand them to the drain
// controller, which adds each with telemetry.count(metric, dimensions, count). A plain value; any
// thread.

#include <cstdint>
#include <string>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

struct VernaloUploadCounter {
  VernaloScreenRecordingTelemetry::Metric metric;
  VernaloScreenRecordingTelemetry::Dimensions dimensions;
  std::int64_t count = 0;

  bool operator==(const VernaloUploadCounter&) const = default;
};

}  // namespace vernalo
