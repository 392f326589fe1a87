#pragma once
// Connects automatic screen tracking and screen time to the facade: the trackers' events go out
// through the facade's logEvent, the start service's screen-tracking switch turns the screen
// tracker, and the facade's screen-timing port feeds the screen-time tracker.

#include <memory>
#include <string>

#include "facade/VernaloServicePorts.hpp"

namespace vernalo {

class ScreenTimeTracker;

// The facade's screen timing: every screen-view event the facade logs starts the timing of its
// screen, on the main thread (at once when the caller is on it, else posted to the main queue).
class ScreenTimingPort final : public VernaloScreenTimingPort {
 public:
  // Feeds `tracker`, or the process's screen tracking (made on first use) when null.
  explicit ScreenTimingPort(std::shared_ptr<ScreenTimeTracker> tracker = nullptr);
  void trackScreenAppear(const std::string& screenClass, const std::string& screenName) override;

 private:
  const std::shared_ptr<ScreenTimeTracker> tracker_;
};

// Once, when the process's facade is made (main thread). Makes nothing: the trackers are made on
// first use (the first start that switches screen tracking, or the first screen view logged).
void installScreenServices();

}  // namespace vernalo
