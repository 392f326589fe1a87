#pragma once
// The runtime monitors as the facade's service ports: the process's crash reporter, location
// tracker and network-performance monitor, each made when its port is first called.

#include <map>
#include <string>

#include "facade/VernaloServicePorts.hpp"

namespace vernalo {

class CrashReporterPort final : public VernaloCrashPort {
 public:
  void logHealthMessage(const std::string& message) override;
  void setCustomValue(const std::string& value, const std::string& key) override;
  void setCustomKeysAndValues(const std::map<std::string, std::string>& pairs) override;
  void recordError(const RecordedError& error) override;
  void start() override;
  void stop() override;
  void clearReports() override;
  void noteCrashContext() override;
};

class LocationTrackerPort final : public VernaloLocationPort {
 public:
  void report(const LocationFix& fix) override;
};

class NetworkPerformanceMonitorPort final : public VernaloNetworkPerformancePort {
 public:
  void useSampling(const VernaloSamplingConfig& config) override;
};

}  // namespace vernalo
