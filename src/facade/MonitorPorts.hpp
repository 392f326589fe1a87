/*
 * Adapts three monitors to port interfaces, so that a caller needs just the interface and not the
 * monitor class. Each adapter stores a reference at construction and forwards through it; none
 * creates or owns its monitor.
 */
#pragma once
// The runtime monitors as the facade's service ports: each port calls the monitor the composition
// root lends it, which must outlive the port.

#include <map>
#include <string>

#include "facade/VernaloServicePorts.hpp"

namespace vernalo {

// Declared and not included: references need no complete type, so the monitors' headers stay in
// the .cpp.
class CrashReporter;
class LocationTracker;
class NetworkPerformanceMonitor;

class CrashReporterPort final : public VernaloCrashPort {
 public:
  explicit CrashReporterPort(CrashReporter& reporter) : reporter_(reporter) {}
  void logHealthMessage(const std::string& message) override;
  void setCustomValue(const std::string& value, const std::string& key) override;
  void setCustomKeysAndValues(const std::map<std::string, std::string>& pairs) override;
  void recordError(const RecordedError& error) override;
  void start() override;
  void stop() override;
  void clearReports() override;
  void noteCrashContext() override;

 private:
  // Bound once at construction; the port cannot be pointed at another reporter, so a new reporter
  // needs a new port.
  CrashReporter& reporter_;
};

class LocationTrackerPort final : public VernaloLocationPort {
 public:
  explicit LocationTrackerPort(LocationTracker& tracker) : tracker_(tracker) {}
  void report(const LocationFix& fix) override;

 private:
  LocationTracker& tracker_;
};

class NetworkPerformanceMonitorPort final : public VernaloNetworkPerformancePort {
 public:
  explicit NetworkPerformanceMonitorPort(NetworkPerformanceMonitor& monitor) : monitor_(monitor) {}
  void useSampling(const VernaloSamplingConfig& config) override;

 private:
  NetworkPerformanceMonitor& monitor_;
};

}  // namespace vernalo
