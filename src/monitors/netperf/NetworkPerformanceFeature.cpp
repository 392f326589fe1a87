#include "monitors/netperf/NetworkPerformanceFeature.hpp"

#include "monitors/netperf/NetworkPerformanceMonitor.hpp"

namespace vernalo {

void NetworkPerformanceFeature::switchOn() { NetworkPerformanceMonitor::shared().start(); }

void NetworkPerformanceFeature::switchOff() {
  NetworkPerformanceMonitor::shared().setEnabled(false);
}

bool NetworkPerformanceFeature::isEnabled() {
  return NetworkPerformanceMonitor::shared().isEnabled();
}

void NetworkPerformanceFeature::replaceHosts(const std::set<std::string>& hosts) {
  NetworkPerformanceMonitor::shared().setUrlProcessor(
      std::make_shared<const URLProcessor>(URLValidationConfig::withHosts(hosts)));
}

}  // namespace vernalo
