#include "monitors/location/LocationService.hpp"

#include <chrono>

#include "api/SdkSettings.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "monitors/location/LocationTracker.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/location/LocationManager.hpp"

namespace vernalo {

namespace {

bool isAuthorized(platform::LocationAuthorizationStatus status) {
  return status == platform::LocationAuthorizationStatus::authorizedAlways ||
         status == platform::LocationAuthorizationStatus::authorizedWhenInUse;
}

}  // namespace

Location generateLocation(const platform::LocationFix& fix) {
  Location location;
  location.latitude = fix.coordinate.latitude;
  location.longitude = fix.coordinate.longitude;
  location.altitude = fix.altitude;
  location.horizontalAccuracy = fix.horizontalAccuracy;
  location.verticalAccuracy = fix.verticalAccuracy;
  location.speed = fix.speed;
  location.course = fix.course;
  location.acquiredAt = DateFormatterEx::iso8601StringWithMilliSeconds(fix.timestamp);
  return location;
}

LocationService& LocationService::shared() {
  // Never destroyed: freshness checks may run on threads still working at exit.
  static auto* instance = new LocationService();
  return *instance;
}

LocationTracker& LocationService::tracker() const {
  LocationTracker* paired = tracker_.load();
  return paired ? *paired : LocationTracker::shared();
}

void LocationService::enableTracking() {
  if (isEnabled_.load()) {
    ll.verbose("Location tracking already enabled");
    return;
  }
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings || !settings->locationSettings.enabled) return;
  isEnabled_.store(true);
  tracker().setEnabled(true);
}

void LocationService::disableTracking() {
  isEnabled_.store(false);
  tracker().setEnabled(false);
}

void LocationService::checkLocationFreshness() {
  if (!isEnabled_.load()) return;
  if (!isAuthorized(tracker().locationManager().authorizationStatus())) return;
  auto stored = Storage::get<Location>(StorageKey::lastKnownLocation);
  if (!stored) {
    getLocation();
    return;
  }
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings) return;
  auto acquired = DateFormatterEx::iso8601Date(stored->acquiredAt);
  if (!acquired) return;
  const std::chrono::duration<double> age = platform::Clock::shared()->now() - *acquired;
  if (age.count() >= settings->locationSettings.maximumLocationAge) getLocation();
}

void LocationService::getLocation() {
  if (isRequestingLocation_.exchange(true)) {
    ll.verbose("Already Requesting single location");
    return;
  }
  ll.verbose("Requesting single location");
  tracker().locationManager().requestLocation();
}

}  // namespace vernalo
