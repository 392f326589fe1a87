/*
 * Looks up the bound function for a feature in a plain array and runs it directly, with no lock.
 * Binding goes through the non-const operator[], while the switching and asking calls are const
 * and change no member. Each call tests its function first, because calling an empty std::function
 * throws std::bad_function_call.
 */
#include "facade/Features.hpp"

namespace vernalo {
namespace {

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

// at() throws std::out_of_range for a value beyond the eight switches, where plain indexing would
// touch memory outside the array.
FeatureSwitch& Features::operator[](Feature feature) { return switches.at(index(feature)); }

void Features::switchOn(Feature feature) const {
  if (const auto& on = switches.at(index(feature)).on) on();
}

void Features::switchOff(Feature feature) const {
  if (const auto& off = switches.at(index(feature)).off) off();
}

bool Features::isEnabled(Feature feature) const {
  const auto& isEnabled = switches.at(index(feature)).isEnabled;
  // False covers both an unbound switch and a bound one that answers no.
  return isEnabled && isEnabled();
}

void Features::sendStoredCrashReports(const std::string& laneId) const {
  if (crashReports) crashReports(laneId);
}

void Features::setNetworkPerformanceHosts(const std::set<std::string>& hosts) const {
  if (networkPerformanceHosts) networkPerformanceHosts(hosts);
}

void Features::checkPendingEvents() const {
  if (pendingEventsCheck) pendingEventsCheck();
}

// Returned as const, so nobody can bind a switch in the shared empty set through it.
const Features& Features::none() {
  // Never destroyed: the SDK's threads may ask it while the process exits.
  static const auto* const nothing = new Features();
  return *nothing;
}

}  // namespace vernalo
