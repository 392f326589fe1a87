#pragma once
// How the rest of the framework reaches location: the start-up installs the state snapshot's
// freshness check and takes the two switches the start service turns from the remote settings;
// the facade hands the host app's fixes to the tracker.
//
//   LocationFeatures::install();  // once, on the main thread, at start-up
//   auto tracking = LocationFeatures::locationTracking();
//   features[Feature::locationTracking] = {tracking.on, tracking.off, tracking.isEnabled};

#include <functional>

#include "platform/location/LocationValues.hpp"

namespace vernalo {

struct LocationFeatureSwitch {
  std::function<void()> on;
  std::function<void()> off;
  std::function<bool()> isEnabled;
};

class LocationFeatures {
 public:
  // Makes the shared tracker (and so the framework's location manager) on the calling thread, and
  // makes LocationService::shared().checkLocationFreshness() the check every state snapshot with
  // location refresh runs first. Any thread; the main thread at start-up.
  static void install();

  // on: LocationService::shared().enableTracking(); off (also the framework's stop): the service's
  // and the tracker's flags false; isEnabled: the service's flag.
  static LocationFeatureSwitch locationTracking();
  // on: LocationTracker::shared().monitorVisits(); off: the tracker's location manager stops
  // monitoring visits; isEnabled: whether it monitors them.
  static LocationFeatureSwitch visits();

  // The facade's updateLastLocation: LocationTracker::shared().updateLastLocation(fix).
  static void updateLastLocation(const platform::LocationFix& fix);
};

}  // namespace vernalo
