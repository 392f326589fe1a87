#pragma once
// How the rest of the framework reaches location: the composition root makes the service and the
// tracker, hands the service's freshness check to the state snapshots and the start service, and
// takes the two switches the start service turns from the remote settings:
//
//   sources.checkLocationFreshness = LocationFeatures::freshnessCheck(service);
//   auto tracking = LocationFeatures::locationTracking(service);
//   features[Feature::locationTracking] = {tracking.on, tracking.off, tracking.isEnabled};
//
// The check and the switches hold the service and the tracker by reference: both must outlive
// them.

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
  // `service.checkLocationFreshness()`, the check every state snapshot with location refresh and
  // every start request runs first. Any thread.
  static std::function<void()> freshnessCheck(LocationService& service);

  // on: the service's enableTracking(); off (also the framework's stop): the service's and the
  // tracker's flags false; isEnabled: the service's flag.
  static LocationFeatureSwitch locationTracking(LocationService& service);
  // on: the tracker's monitorVisits(); off: its location manager stops monitoring visits;
  // isEnabled: whether it monitors them.
  static LocationFeatureSwitch visits(LocationTracker& tracker);
};

}  // namespace vernalo
