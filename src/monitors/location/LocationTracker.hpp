#pragma once
// The framework's location-manager delegate. Owns the location manager through which the location
// service asks for single fixes, keeps the newest fix as the last known location
// ("tremok_lastKnownLocation"), turns visit monitoring on and off from the remote settings, and
// reports locations, visits and circular-region events to the collection service: a location or a
// region as a LocationUpdateRequest of type "BackgroundLocation" to "/sdk/locations", a visit as a
// VisitRequest to "/sdk/visits", each with a fresh state snapshot.
//
// Personal data: no log line carries a position. The fix line writes its coordinates as "***";
// descriptions of fixes, visits and regions carry times and accuracies only. A fix with a negative
// horizontal accuracy (the platform's mark of an invalid fix) is neither stored nor reported.
//
// Threads: delegate callbacks arrive on the main thread, where fixes are stored and lines logged;
// snapshots, requests and sends run on the serial queue "qx.vernalo.queue.locationService", one
// report at a time in arrival order; answers arrive on the API client's threads. `isEnabled` is an
// atomic written by the location service and the start service from their threads; no lock is
// held across a report.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/location/LocationManager.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class APIClient;
class LocationService;
class StateDiscoveryService;

class LocationTracker final : public platform::LocationManagerDelegate,
                              public std::enable_shared_from_this<LocationTracker> {
 public:
  static constexpr const char* kQueueLabel = "qx.vernalo.queue.locationService";
  static constexpr const char* kReportType = "BackgroundLocation";

  // A tracker working with `service`, sending through `api` and taking its reports' snapshots from
  // `states`, all of which must outlive it: a new location manager (desired accuracy a hundred
  // metres) with this tracker as its delegate, and its own location queue. Tracking off. The
  // process's is made by the composition root, on the main thread at start-up (as the platform
  // wants its managers made).
  static std::shared_ptr<LocationTracker> create(LocationService& service, APIClient& api,
                                                 StateDiscoveryService& states);
  ~LocationTracker() override;
  LocationTracker(const LocationTracker&) = delete;
  LocationTracker& operator=(const LocationTracker&) = delete;

  bool isEnabled() const { return isEnabled_.load(); }
  void setEnabled(bool enabled) { isEnabled_.store(enabled); }
  platform::LocationManager& locationManager() const { return *locationManager_; }
  platform::DispatchQueue& locationQueue() const { return *locationQueue_; }

  // Visit monitoring from the stored settings: tracking off logs "Location tracking is disabled",
  // a permission other than always or when in use logs "Location permission is not granted" (both
  // level 2, monitoring unchanged); visits on in the settings starts monitoring; otherwise "Visit
  // tracking is disabled" (level 2) and monitoring stops. Any thread.
  void monitorVisits();

  // Sends a location report for `location` when tracking is on ("Location tracking is disabled",
  // level 2, otherwise). Returns at once; any thread.
  void report(const platform::LocationFix& location);

  // The host app's own fix (the facade's updateLastLocation): stored as the last known location,
  // then reported. An invalid fix is dropped with a log line. Any thread.
  void updateLastLocation(const platform::LocationFix& location);

  // ---- LocationManagerDelegate (main thread)
  void locationManagerDidUpdateLocations(
      platform::LocationManager& manager,
      const std::vector<platform::LocationFix>& locations) override;
  void locationManagerDidFailWithError(platform::LocationManager& manager,
                                       const platform::LocationError& error) override;
  void locationManagerMonitoringDidFail(platform::LocationManager& manager,
                                        const platform::Region* region,
                                        const platform::LocationError& error) override;
  void locationManagerDidEnterRegion(platform::LocationManager& manager,
                                     const platform::Region& region) override;
  void locationManagerDidExitRegion(platform::LocationManager& manager,
                                    const platform::Region& region) override;
  void locationManagerDidDetermineState(platform::LocationManager& manager,
                                        platform::RegionState state,
                                        const platform::Region& region) override;
  void locationManagerDidVisit(platform::LocationManager& manager,
                               const platform::Visit& visit) override;

 private:
  LocationTracker(LocationService& service, APIClient& api, StateDiscoveryService& states);

  // Stores the fix's wire model as the last known location; false (logged) for an invalid fix.
  bool storeLastKnownLocation(const platform::LocationFix& location);
  void reportVisit(const platform::Visit& visit);
  void reportRegion(const platform::Region& region);
  // On the location queue: a snapshot (refreshing a stale location unless `skipLocationRefresh`),
  // then a location report whose answer is logged with `description`.
  void sendLocationReport(bool skipLocationRefresh, std::string description);

  APIClient& api() const;
  StateDiscoveryService& states() const { return states_; }

  APIClient& api_;
  StateDiscoveryService& states_;
  LocationService& service_;
  std::atomic<bool> isEnabled_{false};
  const std::shared_ptr<platform::LocationManager> locationManager_;
  const std::shared_ptr<platform::DispatchQueue> locationQueue_;
};

}  // namespace vernalo
