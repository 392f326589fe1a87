/*
 * Hands each screen view to a tracker that is looked up and used on the main thread.
 */
#include "facade/ScreenTimingPort.hpp"

#include "monitors/screens/OnMainThread.hpp"
#include "monitors/screens/ScreenTimeTracker.hpp"

namespace vernalo {

ScreenTimingPort::ScreenTimingPort(std::function<ScreenTimeTracker&()> tracker)
    : tracker_(std::move(tracker)) {}

void ScreenTimingPort::trackScreenAppear(const std::string& screenClass,
                                         const std::string& screenName) {
  // The block owns its copies of the strings, since it may run after the caller has returned.
  screens::onMainThread(
      [tracker = tracker_, screenClass = screenClass, screenName = screenName]() mutable {
        tracker().trackScreenAppear(std::move(screenClass), std::move(screenName));
      });
}

}  // namespace vernalo
