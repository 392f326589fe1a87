/*
 * Holds the start service's hooks in one process-wide table, with separate slots for turning a
 * feature on, turning it off and asking whether it is on. Installing moves a hook into its slot,
 * and a later call fetches the current hook, tests it and runs it on the calling thread. The
 * crash-report and host hooks work the same way but take an argument.
 */
#include "facade/FeatureSeams.hpp"

#include <array>

#include "core/threading/HookSlot.hpp"

namespace vernalo {
namespace {

// Must equal the number of enumerators in Feature, whose values serve as array indexes:
// uploadTimer is 7, the last valid slot, and a ninth would index past the arrays unchecked.
constexpr std::size_t kFeatureCount = 8;

struct Slots {
  std::array<HookSlot<std::function<void()>>, kFeatureCount> on;
  std::array<HookSlot<std::function<void()>>, kFeatureCount> off;
  std::array<HookSlot<std::function<bool()>>, kFeatureCount> isEnabled;
  HookSlot<FeatureSeams::SendStoredCrashReports> crashReports;
  HookSlot<FeatureSeams::NetworkPerformanceHosts> hosts;
};

Slots& slots() {
  // Allocated once, race-free, on first use and never deleted, so threads still running at process
  // exit find the slots intact.
  static auto* instance = new Slots();
  return *instance;
}

std::size_t index(Feature feature) { return static_cast<std::size_t>(feature); }

}  // namespace

const char* featureName(Feature feature) {
  switch (feature) {
    case Feature::eventService:
      return "Event Tracker";
    case Feature::appLifecycleEvents:
      return "App Lifecycle Events";
    case Feature::crashReporting:
      return "Crash Reporting";
    case Feature::screenTracking:
      return "Screen Tracker";
    case Feature::networkPerformance:
      return "URL Performance";
    case Feature::locationTracking:
      return "Location Tracker";
    case Feature::visits:
      return "Visits";
    case Feature::uploadTimer:
      return "Upload Timer";
  }
  return "?";
}

void FeatureSeams::install(Feature feature, FeatureSwitch featureSwitch) {
  slots().on[index(feature)].install(std::move(featureSwitch.on));
  slots().off[index(feature)].install(std::move(featureSwitch.off));
  slots().isEnabled[index(feature)].install(std::move(featureSwitch.isEnabled));
}

void FeatureSeams::switchOn(Feature feature) {
  if (auto hook = slots().on[index(feature)].current()) (*hook)();
}

void FeatureSeams::switchOff(Feature feature) {
  if (auto hook = slots().off[index(feature)].current()) (*hook)();
}

bool FeatureSeams::isEnabled(Feature feature) {
  auto hook = slots().isEnabled[index(feature)].current();
  // Without a hook the && stops before the dereference and gives false.
  return hook && (*hook)();
}

void FeatureSeams::installSendStoredCrashReports(SendStoredCrashReports hook) {
  slots().crashReports.install(std::move(hook));
}
void FeatureSeams::installNetworkPerformanceHosts(NetworkPerformanceHosts hook) {
  slots().hosts.install(std::move(hook));
}

void FeatureSeams::sendStoredCrashReports(const std::string& laneId) {
  if (auto hook = slots().crashReports.current()) (*hook)(laneId);
}
void FeatureSeams::setNetworkPerformanceHosts(const std::set<std::string>& hosts) {
  if (auto hook = slots().hosts.current()) (*hook)(hosts);
}

}  // namespace vernalo
