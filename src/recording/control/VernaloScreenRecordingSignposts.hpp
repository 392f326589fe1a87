#pragma once
// Intervals around the stages of a capture pass, for a person reading a trace of where a pass
// spends its time. The system log has no signposts: a begin and an end are debug entries of the
// system log under subsystem "screenRecording", category "pass", naming the stage and the
// interval's id. Durations that recording keeps go to the telemetry instead.
//
// Threads: any; every begin is matched by one end with the interval it returned.

#include <any>
#include <atomic>
#include <cstdint>

#include "platform/log/SystemLog.hpp"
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

// The signposter of the system log. The composition root owns the one every install is given
// (VernaloSdk::signposts()); it holds nothing but its logger and an atomic id counter.
class VernaloOSSignposter final : public VernaloScreenRecordingSignposting {
 public:
  static constexpr const char* kSubsystem = "screenRecording";
  static constexpr const char* kCategory = "pass";

  VernaloOSSignposter();
  // Makes the next id; writes "begin <stage> #<id>" when the host asked for debug output (the
  // recording logger at debug or verbose) and the system log keeps debug entries.
  VernaloSignpostInterval begin(VernaloScreenRecordingTelemetry::PassStage stage) const override;
  // Writes "end <stage> #<id>" for an interval this signposter began, under the same condition;
  // nothing for any other.
  void end(const VernaloSignpostInterval& interval) const override;

 private:
  platform::Logger log_;
  mutable std::atomic<std::uint64_t> nextId_{0};
};

}  // namespace vernalo
