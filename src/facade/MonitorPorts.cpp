/*
 * Translates the facade's port calls into calls on the monitors the ports were given. Crash
 * messages and custom values go to the reporter's storage, while errors and the start, stop and
 * clear calls go to the reporter itself. Location fixes and sampling settings are first rebuilt in
 * the monitors' own types.
 */
#include "facade/MonitorPorts.hpp"

#include <memory>

#include "monitors/crash/CrashReporter.hpp"
#include "monitors/location/LocationTracker.hpp"
#include "monitors/netperf/HTTPSamplingManager.hpp"
#include "monitors/netperf/NetworkPerformanceMonitor.hpp"

namespace vernalo {

void CrashReporterPort::logHealthMessage(const std::string& message) {
  reporter_.storage().log(message);
}
void CrashReporterPort::setCustomValue(const std::string& value, const std::string& key) {
  reporter_.storage().setCustomValue(value, key);
}
void CrashReporterPort::setCustomKeysAndValues(const std::map<std::string, std::string>& pairs) {
  reporter_.storage().setCustomKeysAndValues(pairs);
}
void CrashReporterPort::recordError(const RecordedError& error) { reporter_.recordError(error); }
void CrashReporterPort::start() { reporter_.start(); }
void CrashReporterPort::stop() { reporter_.stop(); }
void CrashReporterPort::clearReports() { reporter_.clearCrashReports(); }
void CrashReporterPort::noteCrashContext() { reporter_.noteCrashContext(); }

// Copies field by field because the facade and the platform layer each have a LocationFix; a field
// added to the facade's type is lost here until it is copied too.
void LocationTrackerPort::report(const LocationFix& fix) {
  platform::LocationFix platformFix;
  platformFix.coordinate = {fix.latitude, fix.longitude};
  platformFix.altitude = fix.altitude;
  platformFix.horizontalAccuracy = fix.horizontalAccuracy;
  platformFix.verticalAccuracy = fix.verticalAccuracy;
  platformFix.speed = fix.speed;
  platformFix.course = fix.course;
  platformFix.timestamp = fix.timestamp;
  tracker_.report(platformFix);
}

void NetworkPerformanceMonitorPort::useSampling(const VernaloSamplingConfig& config) {
  // Each call builds a new const manager rather than changing the current one. HTTPSamplingConfig
  // is filled by position, so the order here must follow its members.
  monitor_.setSamplingManager(std::make_shared<const HTTPSamplingManager>(
      HTTPSamplingConfig{config.samplingRate, config.maxRequestsPerWindow, config.timeWindowSeconds,
                         config.urlPatterns}));
}

}  // namespace vernalo
