#pragma once
// Network performance monitoring as the start service switches it. The start service sits above
// this area, so the composition root binds its switches with one call:
//
//   NetworkPerformanceFeature::bind(features, Feature::networkPerformance, monitor);
//
// and the facade hands the monitor its sampling manager:
//
//   monitor.setSamplingManager(
//       std::make_shared<HTTPSamplingManager>(NetworkPerformanceFeature::kFacadeSampling));

#include <set>
#include <string>

#include "monitors/netperf/HTTPSamplingManager.hpp"

namespace vernalo {

class NetworkPerformanceMonitor;

struct NetworkPerformanceFeature {
  // The sampling rules the facade sets: 10 %, 1000 requests a 60 s window, no URL patterns.
  static inline const HTTPSamplingConfig kFacadeSampling{0.1, 1000, 60.0, {}};

  // New URL rules for `monitor` with `hosts` as the whitelist (255, http and https), replacing the
  // old ones whole.
  static void replaceHosts(NetworkPerformanceMonitor& monitor, const std::set<std::string>& hosts);

  // Binds the switch of `feature` and the accepted hosts of `features` (the start service's
  // Features) to `monitor`, which must outlive them. On: the monitor's start(). Off: monitoring off
  // (the exchanges stay, passing through).
  template <class Features, class FeatureId>
  static void bind(Features& features, FeatureId feature, NetworkPerformanceMonitor& monitor) {
    features[feature] = {[&monitor] { switchOn(monitor); }, [&monitor] { switchOff(monitor); },
                         [&monitor] { return isEnabled(monitor); }};
    features.networkPerformanceHosts = [&monitor](const std::set<std::string>& hosts) {
      replaceHosts(monitor, hosts);
    };
  }

 private:
  static void switchOn(NetworkPerformanceMonitor& monitor);
  static void switchOff(NetworkPerformanceMonitor& monitor);
  static bool isEnabled(const NetworkPerformanceMonitor& monitor);
};

}  // namespace vernalo
