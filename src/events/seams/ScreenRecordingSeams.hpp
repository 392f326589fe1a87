#pragma once
// What the old-lane passes and the stop flush need of screen recording: whether records of a lane
// are still stored, and the recording side's own bounded flush at a stop. Screen recording installs
// them when it is made; until then no lane holds records and a stop flush has no recording side.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "events/lanes/VernaloLane.hpp"

namespace vernalo {

// The recording side of a stop flush.
class VernaloScreenRecordingLifecycle {
 public:
  virtual ~VernaloScreenRecordingLifecycle() = default;

  // Drains the lane's records within the stop window `stop`. Returns at once; calls `completion`
  // exactly once, on the main queue, when that pass ends.
  virtual void flushForStop(const VernaloLane& lane, bool isCurrent, std::uint64_t stop,
                            std::function<void()> completion) = 0;
  // Ends every stop-flush drain: an idle one completes at once, the others when their pass ends.
  // Any thread; the work runs on the main queue.
  virtual void endStopFlush() = 0;
};

class ScreenRecordingSeams {
 public:
  // Whether record files of the lane with this id remain in the record store. Synchronous.
  using HoldsRecords = std::function<bool(const std::string& laneId)>;

  // Replace the process-wide hooks (empty uninstalls). Any thread.
  static void installHoldsRecords(HoldsRecords hook);
  static void installLifecycle(std::shared_ptr<VernaloScreenRecordingLifecycle> lifecycle);

  // The installed answer; false without a hook. Any thread.
  static bool holdsRecords(const std::string& laneId);
  // The installed recording side, null without one. Any thread.
  static std::shared_ptr<VernaloScreenRecordingLifecycle> lifecycle();
};

}  // namespace vernalo
