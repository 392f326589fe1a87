#pragma once
// Keeps the last known location that every state snapshot carries within the age the remote
// settings allow: holds the switch that says whether location tracking is on, and, when asked,
// asks the location manager for one new fix when the stored one is missing or too old. The fix is
// received, stored and reported by the location tracker (LocationTracker.hpp), which owns the
// framework's only location manager and ends each request.
//
// Threads: every operation may run on any thread at once. Both flags are atomics; the request
// flag is taken with an exchange, so any number of concurrent freshness checks ask for one fix.

#include <atomic>

#include "core/state/CurrentState.hpp"
#include "platform/location/LocationValues.hpp"

namespace vernalo {

class LocationTracker;

// The wire model of a fix: its values copied unchanged (negative speed and course included), the
// fix's own time formatted by the shared millisecond formatter ("yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ",
// the device's time zone) as "acquiredAt".
Location generateLocation(const platform::LocationFix& fix);

class LocationService {
 public:
  // A service with both flags false, working with `tracker`, which must outlive it. The tracker
  // takes its service when it is made, so the composition root makes the service first and pairs
  // them with setTracker(); until then the service only keeps its flags and asks for no fix.
  explicit LocationService(LocationTracker* tracker = nullptr) : tracker_(tracker) {}
  LocationService(const LocationService&) = delete;
  LocationService& operator=(const LocationService&) = delete;
  // Pairs the service with `tracker` (a tracker made after the service). Any thread.
  void setTracker(LocationTracker* tracker) { tracker_.store(tracker); }

  // Tracking on when the stored settings enable location: sets this flag and the tracker's. Already
  // on: logs "Location tracking already enabled" (level 0). No stored settings, or location off in
  // them: nothing changes.
  void enableTracking();
  // Tracking off: clears this flag and the tracker's (the stop, and settings without location).
  void disableTracking();

  // With tracking on and the location permission granted (always or when in use): asks for a fix
  // when no location is stored, or when the stored one's "acquiredAt" is at least the settings'
  // maximum location age old (by the Clock in force). No stored settings (with a location stored)
  // or an unreadable "acquiredAt" counts as fresh. Never waits for the fix.
  void checkLocationFreshness();
  // Asks the tracker's location manager for one fix unless a request is outstanding ("Already
  // Requesting single location", level 0); "Requesting single location" (level 0) otherwise.
  void getLocation();

  bool isEnabled() const { return isEnabled_.load(); }
  bool isRequestingLocation() const { return isRequestingLocation_.load(); }
  // The tracker: the outstanding request ended with a fix or an error.
  void noteRequestEnded() { isRequestingLocation_.store(false); }

 private:
  std::atomic<bool> isEnabled_{false};
  std::atomic<bool> isRequestingLocation_{false};
  std::atomic<LocationTracker*> tracker_;
};

}  // namespace vernalo
