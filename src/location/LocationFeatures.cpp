/*
 * Ties location features to the shared service and tracker through callables that capture nothing
 * and fetch the shared object on each run.
 */
#include "location/LocationFeatures.hpp"

#include "facade/state/LocationFreshness.hpp"
#include "location/LocationService.hpp"
#include "location/LocationTracker.hpp"

namespace vernalo {

void LocationFeatures::install() {
  // The result is unused; the call makes shared() run before the freshness callback is installed.
  LocationTracker::shared();
  LocationFreshness::install([] { LocationService::shared().checkLocationFreshness(); });
}

LocationFeatureSwitch LocationFeatures::locationTracking() {
  return {[] { LocationService::shared().enableTracking(); },
          [] { LocationService::shared().disableTracking(); },
          [] { return LocationService::shared().isEnabled(); }};
}

LocationFeatureSwitch LocationFeatures::visits() {
  // Starting goes through the tracker, while stopping and querying go straight to its location
  // manager.
  return {[] { LocationTracker::shared().monitorVisits(); },
          [] { LocationTracker::shared().locationManager().stopMonitoringVisits(); },
          [] { return LocationTracker::shared().locationManager().isMonitoringVisits(); }};
}

void LocationFeatures::updateLastLocation(const platform::LocationFix& fix) {
  LocationTracker::shared().updateLastLocation(fix);
}

}  // namespace vernalo
