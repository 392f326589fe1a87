/*
 * Wraps calls on the location service and tracker in closures, so that callers can switch and
 * query location features without knowing either class.
 */
#include "monitors/location/LocationFeatures.hpp"

#include "monitors/location/LocationService.hpp"
#include "monitors/location/LocationTracker.hpp"

namespace vernalo {

std::function<void()> LocationFeatures::freshnessCheck(LocationService& service) {
  return [&service] { service.checkLocationFreshness(); };
}

LocationFeatureSwitch LocationFeatures::locationTracking(LocationService& service) {
  return {[&service] { service.enableTracking(); }, [&service] { service.disableTracking(); },
          [&service] { return service.isEnabled(); }};
}

// Turning on may have no effect, as monitorVisits() checks permission and settings first;
// isEnabled therefore asks the manager instead of remembering the call.
LocationFeatureSwitch LocationFeatures::visits(LocationTracker& tracker) {
  return {[&tracker] { tracker.monitorVisits(); },
          [&tracker] { tracker.locationManager().stopMonitoringVisits(); },
          [&tracker] { return tracker.locationManager().isMonitoringVisits(); }};
}

}  // namespace vernalo
