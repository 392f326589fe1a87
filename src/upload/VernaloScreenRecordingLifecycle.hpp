#pragma once
// What the old-lane passes and the stop flush need of screen recording: whether records of a lane
// are still stored, and the recording side's own bounded flush at a stop. The composition root
// hands them the recording side once screen recording is built into the SDK; until then they get
// none (null): no lane holds records and a stop flush has no recording side.

#include <cstdint>
#include <functional>
#include <string>

#include "events/lanes/VernaloLane.hpp"

namespace vernalo {

class VernaloScreenRecordingLifecycle {
 public:
  virtual ~VernaloScreenRecordingLifecycle() = default;

  // Whether record files of the lane with this id remain in the record store. Synchronous; any
  // thread.
  virtual bool holdsRecords(const std::string& laneId) = 0;
  // Drains the lane's records within the stop window `stop`. Returns at once; calls `completion`
  // exactly once, on the main queue, when that pass ends.
  virtual void flushForStop(const VernaloLane& lane, bool isCurrent, std::uint64_t stop,
                            std::function<void()> completion) = 0;
  // Ends every stop-flush drain: an idle one completes at once, the others when their pass ends.
  // Any thread; the work runs on the main queue.
  virtual void endStopFlush() = 0;
};

}  // namespace vernalo
