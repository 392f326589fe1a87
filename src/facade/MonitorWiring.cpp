/*
 * Connects the process's shared crash reporter, location tracker and network-performance monitor
 * to the two tables through which others reach them: FeatureSeams for the start service's switches
 * and VernaloServicePorts for the facade's calls. The port classes hold no state and look up the
 * shared monitor in each call. installMonitorServices registers crash reporting, then location and
 * visits, then network performance, and last applies a default sampling configuration through the
 * port it has just installed.
 */
#include "facade/MonitorWiring.hpp"

#include <memory>

#include "crash/CrashReporter.hpp"
#include "facade/FeatureSeams.hpp"
#include "facade/VernaloServicePorts.hpp"
#include "location/LocationFeatures.hpp"
#include "location/LocationTracker.hpp"
#include "netperf/HTTPSamplingManager.hpp"
#include "netperf/NetworkPerformanceFeature.hpp"
#include "netperf/NetworkPerformanceMonitor.hpp"

namespace vernalo {
namespace {

// Messages and custom values go to the reporter's storage, errors and lifecycle calls to the
// reporter; shared() is asked each time, so the port stores no reference of its own.
class CrashPort final : public VernaloCrashPort {
 public:
  void logHealthMessage(const std::string& message) override {
    CrashReporter::shared().storage().log(message);
  }
  void setCustomValue(const std::string& value, const std::string& key) override {
    CrashReporter::shared().storage().setCustomValue(value, key);
  }
  void setCustomKeysAndValues(const std::map<std::string, std::string>& pairs) override {
    CrashReporter::shared().storage().setCustomKeysAndValues(pairs);
  }
  void recordError(const RecordedError& error) override {
    CrashReporter::shared().recordError(error);
  }
  void start() override { CrashReporter::shared().start(); }
  void stop() override { CrashReporter::shared().stop(); }
  void clearReports() override { CrashReporter::shared().clearCrashReports(); }
  void noteCrashContext() override { CrashReporter::shared().noteCrashContext(); }
};

class LocationPort final : public VernaloLocationPort {
 public:
  void report(const LocationFix& fix) override {
    // The platform's LocationFix is a separate type, so the fix is rebuilt field by field, with
    // latitude first in the coordinate.
    platform::LocationFix platformFix;
    platformFix.coordinate = {fix.latitude, fix.longitude};
    platformFix.altitude = fix.altitude;
    platformFix.horizontalAccuracy = fix.horizontalAccuracy;
    platformFix.verticalAccuracy = fix.verticalAccuracy;
    platformFix.speed = fix.speed;
    platformFix.course = fix.course;
    platformFix.timestamp = fix.timestamp;
    LocationTracker::shared().report(platformFix);
  }
};

class NetworkPerformancePort final : public VernaloNetworkPerformancePort {
 public:
  void useSampling(const VernaloSamplingConfig& config) override {
    // The manager is replaced as a whole by a new const one; the four values are matched to
    // HTTPSamplingConfig by position.
    NetworkPerformanceMonitor::shared().setSamplingManager(
        std::make_shared<const HTTPSamplingManager>(
            HTTPSamplingConfig{config.samplingRate, config.maxRequestsPerWindow,
                               config.timeWindowSeconds, config.urlPatterns}));
  }
};

// FeatureSwitch is filled by position, and its on and off have the same type, so swapping them
// would still compile and would invert the feature.
FeatureSwitch locationSwitch(const LocationFeatureSwitch& s) {
  return FeatureSwitch{s.on, s.off, s.isEnabled};
}

}  // namespace

void installMonitorServices() {
  CrashReporter::installSeams();
  FeatureSeams::install(
      Feature::crashReporting,
      FeatureSwitch{[] { CrashReporter::shared().start(); }, [] { CrashReporter::shared().stop(); },
                    [] { return CrashReporter::shared().isEnabled(); }});
  FeatureSeams::installSendStoredCrashReports(
      [](const std::string& laneId) { CrashReporter::shared().sendStoredReportsOfLane(laneId); });
  VernaloServicePorts::install(std::make_shared<CrashPort>());

  LocationFeatures::install();
  FeatureSeams::install(Feature::locationTracking,
                        locationSwitch(LocationFeatures::locationTracking()));
  FeatureSeams::install(Feature::visits, locationSwitch(LocationFeatures::visits()));
  VernaloServicePorts::install(std::make_shared<LocationPort>());

  // The seam types go in as template arguments, so the installing code can use them without naming
  // them itself.
  NetworkPerformanceFeature::install<FeatureSeams, FeatureSwitch>(Feature::networkPerformance);
  // Has to come before the next statement, which fetches this port back from VernaloServicePorts
  // and calls it.
  VernaloServicePorts::install(std::make_shared<NetworkPerformancePort>());
  // The facade set its sampling before its ports were connected.
  VernaloServicePorts::networkPerformance()->useSampling(VernaloSamplingConfig{});
}

}  // namespace vernalo
