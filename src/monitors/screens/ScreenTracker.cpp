/*
 * Holds the tracker's lifetime and its switch: the hooks stay for the object's whole life, and
 * switching only flips a flag that the appearance handlers test first.
 */
#include "monitors/screens/ScreenTracker.hpp"

#include "api/SdkSettings.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"

namespace vernalo {

ScreenTracker::ScreenTracker(ScreenTimeTracker& timing, ScreenEventSink& sink)
    : screenTimeTracker_(timing), sink_(sink) {
  setupSwizzling();
}

ScreenTracker::~ScreenTracker() {
  // The hook callbacks capture this, so none may outlive the object.
  for (const platform::HookToken token : subscriptions_) {
    platform::MethodHooks::shared().unsubscribe(token);
  }
}

void ScreenTracker::enableScreenTracking() {
  if (isEnabled_.load()) return;
  // With no stored settings tracking stays off until a later call finds them.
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
