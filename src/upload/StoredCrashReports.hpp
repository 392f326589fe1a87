#pragma once
// What the old-lane passes and the stop flush need of the crash reporter: sending a lane's stored
// reports and asking whether any remain. The composition root hands them the process's reporter.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "events/lanes/VernaloLane.hpp"

namespace vernalo {

class StoredCrashReports {
 public:
  virtual ~StoredCrashReports() = default;

  // Sends the stored reports of `lane`; with a stop number, only while the session gate's stop
  // window is that number. Returns at once; calls `completion` exactly once, on any thread, when
  // the pass is over.
  virtual void sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                                 std::function<void()> completion) = 0;
  // Whether any stored report belongs to the lane with this id. Synchronous; any thread.
  virtual bool holdsReports(const std::string& laneId) = 0;
};

// No crash reporter: a lane holds no report and a send completes at once, on the calling thread.
class NoStoredCrashReports final : public StoredCrashReports {
 public:
  void sendStoredReports(const VernaloLane& /*lane*/, std::optional<std::uint64_t> /*stop*/,
                         std::function<void()> completion) override {
    if (completion) completion();
  }
  bool holdsReports(const std::string& /*laneId*/) override { return false; }
};

}  // namespace vernalo
