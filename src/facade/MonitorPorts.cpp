#include "facade/MonitorPorts.hpp"

#include <memory>

#include "monitors/crash/CrashReporter.hpp"
#include "monitors/location/LocationTracker.hpp"
#include "monitors/netperf/HTTPSamplingManager.hpp"
#include "monitors/netperf/NetworkPerformanceMonitor.hpp"

namespace vernalo {

void CrashReporterPort::logHealthMessage(const std::string& message) {
  CrashReporter::shared().storage().log(message);
}
void CrashReporterPort::setCustomValue(const std::string& value, const std::string& key) {
  CrashReporter::shared().storage().setCustomValue(value, key);
}
void CrashReporterPort::setCustomKeysAndValues(const std::map<std::string, std::string>& pairs) {
  CrashReporter::shared().storage().setCustomKeysAndValues(pairs);
}
void CrashReporterPort::recordError(const RecordedError& error) {
  CrashReporter::shared().recordError(error);
}
void CrashReporterPort::start() { CrashReporter::shared().start(); }
void CrashReporterPort::stop() { CrashReporter::shared().stop(); }
void CrashReporterPort::clearReports() { CrashReporter::shared().clearCrashReports(); }
void CrashReporterPort::noteCrashContext() { CrashReporter::shared().noteCrashContext(); }

void LocationTrackerPort::report(const LocationFix& fix) {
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

void NetworkPerformanceMonitorPort::useSampling(const VernaloSamplingConfig& config) {
  NetworkPerformanceMonitor::shared().setSamplingManager(
      std::make_shared<const HTTPSamplingManager>(
          HTTPSamplingConfig{config.samplingRate, config.maxRequestsPerWindow,
                             config.timeWindowSeconds, config.urlPatterns}));
}

}  // namespace vernalo
