#pragma once
// What the facade needs of the services built beside it: the crash reporter (health messages,
// custom values, recorded errors, its switch and its reports), the location tracker (reporting an
// accepted fix), screen recording (install, uninstall, screen views, captures, erasure), screen
// timing and network performance's sampling. The facade takes them when it is made; a port it was
// not given does nothing and answers empty.
//
// Threads: a port is called on the caller's thread (the
// screen-recording calls the facade makes on the main thread) and must not call back into the
// facade's start or stop.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vernalo/Vernalo.hpp>

namespace vernalo {

class VernaloCrashPort {
 public:
  virtual ~VernaloCrashPort() = default;
  // Appends one health message to the stored list ("tremok_crashLogs"), oldest dropped past 1000.
  virtual void logHealthMessage(const std::string& message) {}
  virtual void setCustomValue(const std::string& value, const std::string& key) {}
  virtual void setCustomKeysAndValues(const std::map<std::string, std::string>& pairs) {}
  // Builds a non-fatal error report of `error` with the calling thread's stack and uploads it.
  virtual void recordError(const RecordedError& error) {}
  virtual void start() {}
  virtual void stop() {}
  // Deletes every stored crash report.
  virtual void clearReports() {}
  // Writes the stored session id and the current lane id into future crash reports.
  virtual void noteCrashContext() {}
};

class VernaloLocationPort {
 public:
  virtual ~VernaloLocationPort() = default;
  // Sends the accepted fix while location tracking is on; logs and drops it otherwise.
  virtual void report(const LocationFix& fix) {}
};

class VernaloRecordingPort {
 public:
  virtual ~VernaloRecordingPort() = default;
  // Installs screen recording from the stored settings. Main thread.
  virtual void install() {}
  // Closes the live install; nothing when none. Main thread.
  virtual void stopAndUninstall() {}
  // The host showed a screen. Main thread.
  virtual void noteHostScreenView(const std::string& screenClass, const std::string& screenName) {}
  // Asks the live install for a capture. Main thread.
  virtual void requestCapture() {}
  // Abandons uploads and deletes every stored record.
  virtual void purgeStoredData() {}
};

class VernaloScreenTimingPort {
 public:
  virtual ~VernaloScreenTimingPort() = default;
  // Closes the timing of the previous screen when it differs and times this one from now.
  virtual void trackScreenAppear(const std::string& screenClass, const std::string& screenName) {}
};

// Network performance's sampling of the host's requests.
struct VernaloSamplingConfig {
  double samplingRate = 0.1;
  std::int64_t maxRequestsPerWindow = 1000;
  double timeWindowSeconds = 60.0;
  std::vector<std::string> urlPatterns;
};

class VernaloNetworkPerformancePort {
 public:
  virtual ~VernaloNetworkPerformancePort() = default;
  // Replaces the monitor's sampling manager with a new one of `config`.
  virtual void useSampling(const VernaloSamplingConfig& config) {}
};

// The services a facade calls, handed to it when it is made (the composition root hands in the
// process's monitors; a test its own). An empty member answers as a port that does nothing.
struct VernaloServicePorts {
  std::shared_ptr<VernaloCrashPort> crash;
  std::shared_ptr<VernaloLocationPort> location;
  std::shared_ptr<VernaloRecordingPort> recording;
  std::shared_ptr<VernaloScreenTimingPort> screenTiming;
  std::shared_ptr<VernaloNetworkPerformancePort> networkPerformance;

  // The same ports, each empty one replaced by a port that does nothing. Never null afterwards.
  VernaloServicePorts filled() const;
};

}  // namespace vernalo
