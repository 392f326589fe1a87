#pragma once
// Network performance monitoring as the start service switches it. The start service sits above
// this area, so the composition root binds its switches with one call:
//
//   NetworkPerformanceFeature::bind(features, Feature::networkPerformance);
//
// and the facade hands the monitor its sampling manager:
//
//   NetworkPerformanceMonitor::shared().setSamplingManager(
//       std::make_shared<HTTPSamplingManager>(NetworkPerformanceFeature::kFacadeSampling));

#include <set>
#include <string>

#include "monitors/netperf/HTTPSamplingManager.hpp"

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

  // Binds the switch of `feature` and the accepted hosts of `features` (the start service's
  // Features) to the monitor.
  template <class Features, class FeatureId>
  static void bind(Features& features, FeatureId feature) {
    features[feature] = {&switchOn, &switchOff, &isEnabled};
    features.networkPerformanceHosts = &replaceHosts;
  }
};

}  // namespace vernalo
