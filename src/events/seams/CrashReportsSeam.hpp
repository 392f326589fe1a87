#pragma once
// What the old-lane passes and the stop flush need of the crash reporter: sending a lane's stored
// reports and asking whether any remain. The crash reporter installs both when it is made; until
// then a lane holds no report and a send completes at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "events/lanes/VernaloLane.hpp"

namespace vernalo {

class CrashReportsSeam {
 public:
  // Sends the stored reports of `lane`; with a stop number, only while the session gate's stop
  // window is that number. Returns at once; calls `completion` exactly once, on any thread, when
  // the pass is over.
  using SendStoredReports =
      std::function<void(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                         std::function<void()> completion)>;
  // Whether any stored report belongs to the lane with this id. Synchronous; any thread.
  using HoldsReports = std::function<bool(const std::string& laneId)>;

  // Replace the process-wide hooks (an empty function uninstalls). Any thread.
  static void installSendStoredReports(SendStoredReports hook);
  static void installHoldsReports(HoldsReports hook);

  // Run the installed hook; without one, `completion()` on the calling thread / false. Any thread.
  static void sendStoredReports(const VernaloLane& lane, std::optional<std::uint64_t> stop,
                                std::function<void()> completion);
  static bool holdsReports(const std::string& laneId);
};

}  // namespace vernalo
