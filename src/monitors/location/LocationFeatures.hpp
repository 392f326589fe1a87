#pragma once
// How the rest of the framework reaches location: the composition root makes the service and the
// tracker, installs the state snapshot's freshness check and takes the two switches the start
// service turns from the remote settings:
//
//   LocationFeatures::install(service);  // once, at start-up
//   auto tracking = LocationFeatures::locationTracking(service);
//   features[Feature::locationTracking] = {tracking.on, tracking.off, tracking.isEnabled};
//
// The switches hold the service and the tracker by reference: both must outlive them.

#include <functional>

namespace vernalo {

class LocationService;
class LocationTracker;

struct LocationFeatureSwitch {
  std::function<void()> on;
  std::function<void()> off;
  std::function<bool()> isEnabled;
};

class LocationFeatures {
 public:
  // Makes `service.checkLocationFreshness()` the check every state snapshot with location refresh
  // runs first. Any thread.
  static void install(LocationService& service);

  // on: the service's enableTracking(); off (also the framework's stop): the service's and the
  // tracker's flags false; isEnabled: the service's flag.
  static LocationFeatureSwitch locationTracking(LocationService& service);
  // on: the tracker's monitorVisits(); off: its location manager stops monitoring visits;
  // isEnabled: whether it monitors them.
  static LocationFeatureSwitch visits(LocationTracker& tracker);
};

}  // namespace vernalo
