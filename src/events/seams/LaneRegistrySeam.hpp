#pragma once
// What the event queue needs of the lane registry: the lane id of the current lane, if one was
// adopted. The registry installs its reader at start-up; until then no lane is current.

#include <functional>
#include <optional>
#include <string>

namespace vernalo {

class LaneRegistrySeam {
 public:
  // Under the registry's lock: loads the registry once, then answers the current lane's id (16
  // lower-case hexadecimal characters), or nothing before a lane was adopted.
  using CurrentLaneId = std::function<std::optional<std::string>()>;

  // Replaces the process-wide reader (an empty function means "no current lane"). Any thread.
  static void install(CurrentLaneId reader);

  // Runs the installed reader; nothing when none is installed. Any thread.
  static std::optional<std::string> currentLaneId();
};

}  // namespace vernalo
