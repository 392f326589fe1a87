#pragma once
// Network performance monitoring as the start service switches it. The start service sits above
// this area, so it fills its own seams with one call at start-up:
//
//   NetworkPerformanceFeature::install<FeatureSeams, FeatureSwitch>(Feature::networkPerformance);
//
// and the facade hands the monitor its sampling manager:
//
//   NetworkPerformanceMonitor::shared().setSamplingManager(
//       std::make_shared<HTTPSamplingManager>(NetworkPerformanceFeature::kFacadeSampling));

#include <set>
#include <string>

#include "netperf/HTTPSamplingManager.hpp"

namespace vernalo {

struct NetworkPerformanceFeature {
  // The sampling rules the facade sets: 10 %, 1000 requests a 60 s window, no URL patterns.
  static inline const HTTPSamplingConfig kFacadeSampling{0.1, 1000, 60.0, {}};

  // On: the shared monitor's start(). Off: monitoring off (the exchanges stay, passing through).
  static void switchOn();
  static void switchOff();
  static bool isEnabled();
  // New URL rules with `hosts` as the whitelist (255, http and https), replacing the old ones
  // whole.
  static void replaceHosts(const std::set<std::string>& hosts);

  // Fills the switch of `feature` and the hosts seam of `Seams` (the start service's FeatureSeams).
  template <class Seams, class Switch, class FeatureId>
  static void install(FeatureId feature) {
    Seams::install(feature, Switch{&switchOn, &switchOff, &isEnabled});
    Seams::installNetworkPerformanceHosts(&replaceHosts);
  }
};

}  // namespace vernalo
