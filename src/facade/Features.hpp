#pragma once
// The switches the start service turns from the remote settings: one per switched service (the
// event service, the app-lifecycle events, the crash reporter, screen tracking, network
// performance, location, visits, the upload timer), plus the crash reporter's send of a lane's
// stored reports, network performance's accepted hosts and the uploads' check for waiting events.
// The composition root binds each to its service once, before the start service is made; a switch
// left empty does nothing and reads as off. The services read the stored settings themselves when
// switched on, which is why the start service stores them first.
//
// Threads: filled before use and read-only afterwards; every call runs the bound function on the
// calling thread.

#include <array>
#include <cstddef>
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
inline constexpr std::size_t kFeatureCount = 8;

// "Event Tracker", … for logs and tests.
const char* featureName(Feature feature);

struct FeatureSwitch {
  std::function<void()> on;
  std::function<void()> off;
  std::function<bool()> isEnabled;
};

struct Features {
  // The crash reporter's sending of the stored reports of one lane; returns at once.
  using SendStoredCrashReports = std::function<void(const std::string& laneId)>;
  // Network performance monitoring's accepted hosts (a new URL processor with them).
  using NetworkPerformanceHosts = std::function<void(const std::set<std::string>& hosts)>;

  // The upload coordinator's check for events waiting since before the start; returns at once.
  using CheckPendingEvents = std::function<void()>;

  std::array<FeatureSwitch, kFeatureCount> switches;
  SendStoredCrashReports crashReports;
  NetworkPerformanceHosts networkPerformanceHosts;
  CheckPendingEvents pendingEventsCheck;

  // The switch of `feature`, to bind it.
  FeatureSwitch& operator[](Feature feature);

  void switchOn(Feature feature) const;
  void switchOff(Feature feature) const;
  bool isEnabled(Feature feature) const;
  void sendStoredCrashReports(const std::string& laneId) const;
  void setNetworkPerformanceHosts(const std::set<std::string>& hosts) const;
  void checkPendingEvents() const;

  // Nothing bound: every switch does nothing and reads as off.
  static const Features& none();
};

}  // namespace vernalo
