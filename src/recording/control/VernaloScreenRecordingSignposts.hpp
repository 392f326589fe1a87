#pragma once
// Intervals around the stages of a capture pass, for a person reading a trace of where a pass
// spends its time. The system log has no signposts: a begin and an end are verbose lines of the
// recording log ("begin acquire #3", "end acquire #3"), so a host sees them at the verbose level
// only, like every other line of the SDK, and never as entries outside its loggers. Durations that
// recording keeps go to the telemetry instead.
//
// Threads: any; every begin is matched by one end with the interval it returned.

#include <any>
#include <atomic>
#include <cstdint>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

// What begin() makes when signposts can be written: the interval's id.
struct VernaloSignpostIntervalState {
  std::uint64_t id = 0;
};

struct VernaloSignpostInterval {
  VernaloScreenRecordingTelemetry::PassStage stage =
      VernaloScreenRecordingTelemetry::PassStage::acquire;
  // A VernaloSignpostIntervalState when begun by the platform's signposter; anything else (or
  // nothing) makes end() do nothing.
  std::any state;
};

class VernaloScreenRecordingSignposting {
 public:
  virtual ~VernaloScreenRecordingSignposting() = default;
  virtual VernaloSignpostInterval begin(VernaloScreenRecordingTelemetry::PassStage stage) const = 0;
  virtual void end(const VernaloSignpostInterval& interval) const = 0;
};

// The signposter every capture component is given. The composition root owns the one of the
// process (VernaloSdk::signposts()) and hands it to every install; it holds nothing but an atomic
// id counter.
class VernaloOSSignposter final : public VernaloScreenRecordingSignposting {
 public:
  // Makes the next id; writes "begin <stage> #<id>" when the recording logger is at verbose.
  VernaloSignpostInterval begin(VernaloScreenRecordingTelemetry::PassStage stage) const override;
  // Writes "end <stage> #<id>" for an interval this signposter began, under the same condition;
  // nothing for any other.
  void end(const VernaloSignpostInterval& interval) const override;

 private:
  mutable std::atomic<std::uint64_t> nextId_{0};
};

}  // namespace vernalo
