#pragma once
// The facade's screen timing: the port through which the screen views the facade logs feed the
// screen-time tracker.

#include <functional>
#include <string>

#include "facade/VernaloServicePorts.hpp"

namespace vernalo {

class ScreenTimeTracker;

// The facade's screen timing: every screen-view event the facade logs starts the timing of its
// screen, on the main thread (at once when the caller is on it, else posted to the main queue).
class ScreenTimingPort final : public VernaloScreenTimingPort {
 public:
  // Feeds the tracker `tracker` answers, asked on the main thread at each screen view (the
  // process's is made by the first one).
  explicit ScreenTimingPort(std::function<ScreenTimeTracker&()> tracker);
  void trackScreenAppear(const std::string& screenClass, const std::string& screenName) override;

 private:
  const std::function<ScreenTimeTracker&()> tracker_;
};

}  // namespace vernalo
