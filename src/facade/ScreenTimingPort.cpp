#include "facade/ScreenTimingPort.hpp"

#include "monitors/screens/OnMainThread.hpp"
#include "monitors/screens/ScreenTimeTracker.hpp"
#include "monitors/screens/ScreenTracker.hpp"

namespace vernalo {

ScreenTimingPort::ScreenTimingPort(std::shared_ptr<ScreenTimeTracker> tracker)
    : tracker_(std::move(tracker)) {}

void ScreenTimingPort::trackScreenAppear(const std::string& screenClass,
                                         const std::string& screenName) {
  screens::onMainThread(
      [tracker = tracker_, screenClass = screenClass, screenName = screenName]() mutable {
        if (tracker) {
          tracker->trackScreenAppear(std::move(screenClass), std::move(screenName));
          return;
        }
        // The first screen view the app logs makes the process's screen tracking.
        ScreenTracker::shared().screenTimeTracker().trackScreenAppear(std::move(screenClass),
                                                                      std::move(screenName));
      });
}

}  // namespace vernalo
