#include "monitors/location/LocationFeatures.hpp"

#include "appstate/LocationFreshness.hpp"
#include "monitors/location/LocationService.hpp"
#include "monitors/location/LocationTracker.hpp"

namespace vernalo {

void LocationFeatures::install() {
  LocationTracker::shared();
  LocationFreshness::install([] { LocationService::shared().checkLocationFreshness(); });
}

LocationFeatureSwitch LocationFeatures::locationTracking() {
  return {[] { LocationService::shared().enableTracking(); },
          [] { LocationService::shared().disableTracking(); },
          [] { return LocationService::shared().isEnabled(); }};
}

LocationFeatureSwitch LocationFeatures::visits() {
  return {[] { LocationTracker::shared().monitorVisits(); },
          [] { LocationTracker::shared().locationManager().stopMonitoringVisits(); },
          [] { return LocationTracker::shared().locationManager().isMonitoringVisits(); }};
}

void LocationFeatures::updateLastLocation(const platform::LocationFix& fix) {
  LocationTracker::shared().updateLastLocation(fix);
}

}  // namespace vernalo
