/*
 * Receives fixes, visits and region events from the location manager and turns them into reports
 * to the API. A fix is validated and stored before it is reported, so the state snapshot sent with
 * it can carry it. Reports are built on one serial queue, where each block waits for its snapshot
 * before it hands the request to the API client. The enabled flag and settings are tested when an
 * event arrives, not again when its block runs. Fixes and location errors also end the service's
 * outstanding request.
 */
#include "monitors/location/LocationTracker.hpp"

#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "api/RequestBodies.hpp"
#include "api/SdkSettings.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "client/APIClient.hpp"
#include "core/bundle/DateFormatterEx.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "monitors/location/LocationService.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"

namespace vernalo {

namespace {

constexpr const char* kTrackingDisabled = "Location tracking is disabled";
constexpr const char* kVisitsDisabled = "Visit tracking is disabled";
// Where the fix line would write a coordinate.
constexpr const char* kRedacted = "***";

// A double in its shortest round-trip form, ".0" added to a whole number.
std::string shortestText(double value) {
  // The shortest form of a double takes at most 24 characters, so 64 bytes are ample.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "nan";
  std::string text(buffer, end);
  // 65 comes out of to_chars as "65" and becomes "65.0"; "65.5" and "1e+20" stay as they are.
  // Infinity and NaN are excluded, or they would get a ".0" too.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool isAuthorized(platform::LocationAuthorizationStatus status) {
  return status == platform::LocationAuthorizationStatus::authorizedAlways ||
         status == platform::LocationAuthorizationStatus::authorizedWhenInUse;
}

// Missing settings count as visits being off.
bool visitsEnabledInSettings() {
  auto settings = Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings);
  return settings && settings->locationSettings.visitsEnabled;
}

// Waits, on the location queue, for one snapshot: the queue builds and sends one report at a time.
// A semaphore's wait, which the serial queues' pool knows of: the snapshot may need the main
// thread or other queues, and the waiting pool thread does not count against the threads that run
// them.
CurrentState snapshot(StateDiscoveryService& states, bool skipLocationRefresh) {
  struct Made {
    std::mutex mutex;
    std::optional<CurrentState> state;
    platform::DispatchSemaphore done;
  };
  // Shared with the completion because the waiter may wake and return while signal() is still
  // running on the other thread; state on this stack would be gone by then.
  auto made = std::make_shared<Made>();
  states.generateStateForAPI(skipLocationRefresh, std::nullopt, true, [made](CurrentState value) {
    {
      // The inner scope frees the mutex before the signal, so the woken waiter does not run into a
      // held lock.
      std::lock_guard lock(made->mutex);
      made->state = std::move(value);
    }
    made->done.signal();
  });
  // There is no time limit: if the completion is never called, the location queue stays blocked
  // and later reports wait behind this one.
  made->done.wait();
  std::lock_guard lock(made->mutex);
  return std::move(*made->state);
}

// The answer of a report, logged: "<kind> request success: " + what was reported (level 2), or
// "<kind> request fail: " + what + "\nError: " + the error (level 4).
ApiCompletion<APICommonResponse> answerLogger(const char* kind, std::string description) {
  return [kind, description = std::move(description)](ApiResult<APICommonResponse> result) {
    if (result) {
      le.info([&] { return std::string(kind) + " request success: " + description; });
    } else {
      le.error([&] {
        return std::string(kind) + " request fail: " + description +
               "\nError: " + result.error().errorDescription();
      });
    }
  };
}

}  // namespace

// Creation takes two steps because the delegate is handed over as a shared pointer, which cannot
// exist while the constructor runs. The reports also depend on this ownership: weak_from_this()
// yields an empty pointer for an object no shared pointer owns, and their blocks would then do
// nothing.
std::shared_ptr<LocationTracker> LocationTracker::create(LocationService& service, APIClient& api,
                                                         StateDiscoveryService& states) {
  std::shared_ptr<LocationTracker> tracker(new LocationTracker(service, api, states));
  tracker->locationManager_->setDelegate(tracker);
  return tracker;
}

LocationTracker::LocationTracker(LocationService& service, APIClient& api,
                                 StateDiscoveryService& states)
    : api_(api),
      states_(states),
      service_(service),
      locationManager_(platform::LocationManager::create()),
      locationQueue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::serial)) {
  locationManager_->setDesiredAccuracy(platform::kLocationAccuracyHundredMeters);
}

LocationTracker::~LocationTracker() = default;

APIClient& LocationTracker::api() const { return api_; }

// Tests the tracking flag, then the permission, then the settings. Only visits being off in the
// settings stops monitoring that is already running; the two earlier returns leave it as it is.
void LocationTracker::monitorVisits() {
  if (!isEnabled()) {
    ll.info(kTrackingDisabled);
    return;
  }
  if (!isAuthorized(locationManager_->authorizationStatus())) {
    ll.info("Location permission is not granted");
    return;
  }
  if (visitsEnabledInSettings()) {
    locationManager_->startMonitoringVisits();
    return;
  }
  ll.info(kVisitsDisabled);
  locationManager_->stopMonitoringVisits();
}

// An invalid fix leaves the previously stored location in place, and the false result keeps
// callers from reporting it.
bool LocationTracker::storeLastKnownLocation(const platform::LocationFix& location) {
  if (!location.isValid()) {
    ll.warning([&] { return "Dropped an invalid location fix: " + location.description(); });
    return false;
  }
  Storage::set(StorageKey::lastKnownLocation, generateLocation(location));
  return true;
}

void LocationTracker::updateLastLocation(const platform::LocationFix& location) {
  if (storeLastKnownLocation(location)) report(location);
}

void LocationTracker::report(const platform::LocationFix& location) {
  if (!isEnabled()) {
    ll.info(kTrackingDisabled);
    return;
  }
  // Skips the location refresh because the callers here have just stored this fix. A refresh could
  // find it too old already and ask for another, whose arrival would be reported in turn.
  sendLocationReport(true, location.description());
}

void LocationTracker::reportVisit(const platform::Visit& visit) {
  if (!isEnabled()) {
    ll.info(kTrackingDisabled);
    return;
  }
  if (!visitsEnabledInSettings()) {
    ll.info(kVisitsDisabled);
    return;
  }
  // The visit is copied, since the caller's reference may be gone when the block runs. The weak
  // pointer keeps a queued block from extending the tracker's life; once locked, it holds the
  // tracker through the wait for the snapshot.
  locationQueue_->async([weak = weak_from_this(), visit] {
    auto self = weak.lock();
    if (!self) return;
    VisitRequest body;
    const auto& formatter = DateFormatterEx::iso8601WithMilliSecondsFormatter();
    body.arrivalDate = formatter.string(visit.arrivalDate);
    body.departureDate = formatter.string(visit.departureDate);
    // A visit brings no new fix to store, so the snapshot is allowed to check the stored
    // location's freshness. That check may request a fix but does not wait for it.
    body.state = snapshot(self->states(), false);
    self->api().visitRequest(body, answerLogger("Visit", visit.description()));
  });
}

void LocationTracker::reportRegion(const platform::Region& region) {
  if (!isEnabled()) {
    ll.info(kTrackingDisabled);
    return;
  }
  // As with a visit, crossing a region border stores no location, hence the refresh is not
  // skipped.
  sendLocationReport(false, region.description());
}

// The description serves only the log line written when the answer arrives; the request body holds
// the report type and the snapshot.
void LocationTracker::sendLocationReport(bool skipLocationRefresh, std::string description) {
  locationQueue_->async(
      [weak = weak_from_this(), skipLocationRefresh, description = std::move(description)] {
        auto self = weak.lock();
        if (!self) return;
        LocationUpdateRequest body{kReportType, snapshot(self->states(), skipLocationRefresh)};
        self->api().locationUpdateRequest(body, answerLogger("Location update", description));
      });
}

void LocationTracker::locationManagerDidUpdateLocations(
    platform::LocationManager&, const std::vector<platform::LocationFix>& locations) {
  if (locations.empty()) {
    ll.error("No location in location update");
    return;
  }
  // One delivery may hold several fixes. Only the last, which is the most recent, is stored and
  // reported.
  const platform::LocationFix& last = locations.back();
  // Cleared before the fix is validated: an invalid fix ends the request as well, and leaving the
  // flag set would make later freshness checks stop at "Already Requesting single location".
  service_.noteRequestEnded();
  if (!storeLastKnownLocation(last)) return;
  report(last);
  ll.info([&] {
    return std::string("SDK: Location updated -> Latitude:") + kRedacted + ", Longitude" +
           kRedacted + ", Accuracy H: " + shortestText(last.horizontalAccuracy) +
           ", Accuracy V: " + shortestText(last.verticalAccuracy);
  });
}

void LocationTracker::locationManagerDidFailWithError(platform::LocationManager&,
                                                      const platform::LocationError& error) {
  // A failure ends the request too, so that the next freshness check can try again.
  service_.noteRequestEnded();
  ll.error([&] { return "Failed to update location: " + error.localizedDescription(); });
}

// Region monitoring is separate from the single location request, so the request flag stays
// untouched here.
void LocationTracker::locationManagerMonitoringDidFail(platform::LocationManager&,
                                                       const platform::Region*,
                                                       const platform::LocationError& error) {
  ll.error([&] { return "Failed to monitor region: " + error.localizedDescription(); });
}

void LocationTracker::locationManagerDidEnterRegion(platform::LocationManager&,
                                                    const platform::Region& region) {
  // The pointer form of the cast gives null for other kinds of region, which are passed over
  // without a report.
  if (dynamic_cast<const platform::CircularRegion*>(&region) != nullptr) reportRegion(region);
}

// Leaving is reported exactly like entering, and the request body does not tell the two apart.
void LocationTracker::locationManagerDidExitRegion(platform::LocationManager& manager,
                                                   const platform::Region& region) {
  locationManagerDidEnterRegion(manager, region);
}

void LocationTracker::locationManagerDidDetermineState(platform::LocationManager& manager,
                                                       platform::RegionState state,
                                                       const platform::Region& region) {
  // Being found inside a region counts as entering it; the other states send nothing.
  if (state == platform::RegionState::inside) locationManagerDidEnterRegion(manager, region);
}

void LocationTracker::locationManagerDidVisit(platform::LocationManager&,
                                              const platform::Visit& visit) {
  reportVisit(visit);
}

}  // namespace vernalo
