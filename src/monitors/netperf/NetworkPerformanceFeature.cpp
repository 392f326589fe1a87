/*
 * Forwards the start service's switch and host updates to the monitor; switching on goes through
 * start(), which consults the stored settings, so isEnabled() may still be false afterwards.
 */
#include "monitors/netperf/NetworkPerformanceFeature.hpp"

#include "monitors/netperf/NetworkPerformanceMonitor.hpp"

namespace vernalo {

void NetworkPerformanceFeature::switchOn(NetworkPerformanceMonitor& monitor) { monitor.start(); }

void NetworkPerformanceFeature::switchOff(NetworkPerformanceMonitor& monitor) {
  monitor.setEnabled(false);
}

bool NetworkPerformanceFeature::isEnabled(const NetworkPerformanceMonitor& monitor) {
  return monitor.isEnabled();
}

void NetworkPerformanceFeature::replaceHosts(NetworkPerformanceMonitor& monitor,
                                             const std::set<std::string>& hosts) {
  // An empty set admits every host instead of none.
  monitor.setUrlProcessor(
      std::make_shared<const URLProcessor>(URLValidationConfig::withHosts(hosts)));
}

}  // namespace vernalo
