#include "monitors/screens/ScreenTracker.hpp"

#include "api/SdkSettings.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"

namespace vernalo {
namespace {

std::atomic<bool>& sharedMade() {
  static std::atomic<bool> made{false};
  return made;
}

}  // namespace

ScreenTracker& ScreenTracker::shared() {
  static auto* instance = [] {
    auto* made = new ScreenTracker();
    sharedMade().store(true);
    return made;
  }();
  return *instance;
}

bool ScreenTracker::sharedIsMade() { return sharedMade().load(); }

ScreenTracker::ScreenTracker() : screenTimeTracker_(ScreenTimeTracker::shared()) {
  setupSwizzling();
}

void ScreenTracker::enableScreenTracking() {
  if (isEnabled_.load()) return;
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings || !settings->analyticsSettings.activityLifeCycleObservationEnabled) return;
  isEnabled_.store(true);
  le.verbose("Automatic screen tracking enabled");
}

void ScreenTracker::disableScreenTracking(DisableLine line) {
  isEnabled_.store(false);
  if (line == DisableLine::written) le.verbose("Automatic screen tracking disabled");
}

}  // namespace vernalo
