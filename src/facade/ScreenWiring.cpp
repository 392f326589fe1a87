/*
 * Ties screen tracking to the facade in both directions. Events from the trackers go to the
 * facade's logEvent, and screen views logged there come back through the timing port to a
 * screen-time tracker. Installing only registers closures and the port; the shared tracker is
 * reached when one of them runs.
 */
#include "facade/ScreenWiring.hpp"

#include "facade/FeatureSeams.hpp"
#include "facade/VernaloFacade.hpp"
#include "screens/OnMainThread.hpp"
#include "screens/ScreenEventSink.hpp"
#include "screens/ScreenTimeTracker.hpp"
#include "screens/ScreenTracker.hpp"

namespace vernalo {

ScreenTimingPort::ScreenTimingPort(std::shared_ptr<ScreenTimeTracker> tracker)
    : tracker_(std::move(tracker)) {}

void ScreenTimingPort::trackScreenAppear(const std::string& screenClass,
                                         const std::string& screenName) {
  // The block holds its own strings and a share of the tracker, as it may run after the caller has
  // returned.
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

void installScreenServices() {
  ScreenEventSink::install([](const Event& event) { VernaloFacade::shared().logEvent(event, {}); });
  FeatureSeams::install(
      Feature::screenTracking,
      FeatureSwitch{
          [] { ScreenTracker::shared().enableScreenTracking(); },
          // The start service writes the "disabled" line itself. Nothing to switch off
          // before the tracker is made.
          [] {
            if (ScreenTracker::sharedIsMade()) {
              ScreenTracker::shared().disableScreenTracking(ScreenTracker::DisableLine::omitted);
            }
          },
          [] { return ScreenTracker::sharedIsMade() && ScreenTracker::shared().isEnabled(); }});
  // Made without a tracker, so the port looks up the process's one at each screen view.
  VernaloServicePorts::install(std::make_shared<ScreenTimingPort>());
}

}  // namespace vernalo
