/*
 * Decides when a new location fix is needed and asks the tracker's location manager for it. A
 * freshness check passes through the tracking flag, the permission and the age of the stored
 * location before it reaches getLocation(), which lets one request through at a time. The result
 * comes back to the tracker, which must call noteRequestEnded() before another request can start.
 */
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

void LocationService::enableTracking() {
  if (isEnabled_.load()) {
    ll.verbose("Location tracking already enabled");
    return;
  }
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings || !settings->locationSettings.enabled) return;
  isEnabled_.store(true);
  // Without a paired tracker only this flag is set; setTracker() does not pass it on afterwards.
  if (LocationTracker* tracker = tracker_.load()) tracker->setEnabled(true);
}

void LocationService::disableTracking() {
  isEnabled_.store(false);
  if (LocationTracker* tracker = tracker_.load()) tracker->setEnabled(false);
}

void LocationService::checkLocationFreshness() {
  LocationTracker* tracker = tracker_.load();
  if (!isEnabled_.load() || tracker == nullptr) return;
  if (!isAuthorized(tracker->locationManager().authorizationStatus())) return;
  auto stored = Storage::get<Location>(StorageKey::lastKnownLocation);
  if (!stored) {
    getLocation();
    return;
  }
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  if (!settings) return;
  auto acquired = DateFormatterEx::iso8601Date(stored->acquiredAt);
  if (!acquired) return;
  // The age is in seconds with fractions. With a maximum of 300, an age of 299.9 asks for nothing
  // and 300.0 asks for a fix; a stored time in the future gives a negative age.
  const std::chrono::duration<double> age = platform::Clock::shared()->now() - *acquired;
  if (age.count() >= settings->locationSettings.maximumLocationAge) getLocation();
}

void LocationService::getLocation() {
  LocationTracker* tracker = tracker_.load();
  if (tracker == nullptr) return;
  // The exchange returns the old value, so of several concurrent callers just one sees false and
  // goes on. The tracker is tested first because a flag set without a request would have nobody to
  // clear it and would block later ones.
  if (isRequestingLocation_.exchange(true)) {
    ll.verbose("Already Requesting single location");
    return;
  }
  ll.verbose("Requesting single location");
  tracker->locationManager().requestLocation();
}

}  // namespace vernalo
