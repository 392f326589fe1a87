#pragma once
// The switches the start service turns from the remote settings. Each switched service (the event
// service, the crash reporter, screen tracking, network performance, location, the upload timer)
// installs its own switch at start-up; until one is installed, switching it does nothing and it
// reads as off. The services read the stored settings themselves when switched on, which is why the
// start service stores them first.

#include <functional>
#include <set>
#include <string>

namespace vernalo {

enum class Feature {
  eventService,        // on: events are accepted; off: refused
  appLifecycleEvents,  // on: subscribes to the app-lifecycle notifications; off: unsubscribes
  crashReporting,      // on: the crash reporter starts; off: it stops
  screenTracking,      // on: automatic screen tracking; off: disabled
  networkPerformance,  // on: measuring starts; off: disabled
  locationTracking,    // on: tracking; off: the location service and tracker disabled
  visits,              // on: visit monitoring; off: the location manager stops monitoring visits
  uploadTimer,         // on: restarts the upload timer; off: stops the automatic uploads
};

// "Event Tracker", … for logs and tests.
const char* featureName(Feature feature);

struct FeatureSwitch {
  std::function<void()> on;
  std::function<void()> off;
  std::function<bool()> isEnabled;
};

class FeatureSeams {
 public:
  // Replaces the switch of one feature (an empty switch uninstalls). Any thread.
  static void install(Feature feature, FeatureSwitch featureSwitch);
  // Run the installed switch on the calling thread; nothing (false) without one. Any thread.
  static void switchOn(Feature feature);
  static void switchOff(Feature feature);
  static bool isEnabled(Feature feature);

  // The crash reporter's sending of the stored reports of one lane; returns at once.
  using SendStoredCrashReports = std::function<void(const std::string& laneId)>;
  // Network performance monitoring's accepted hosts (a new URL processor with them).
  using NetworkPerformanceHosts = std::function<void(const std::set<std::string>& hosts)>;
  static void installSendStoredCrashReports(SendStoredCrashReports hook);
  static void installNetworkPerformanceHosts(NetworkPerformanceHosts hook);
  static void sendStoredCrashReports(const std::string& laneId);
  static void setNetworkPerformanceHosts(const std::set<std::string>& hosts);
};

}  // namespace vernalo
