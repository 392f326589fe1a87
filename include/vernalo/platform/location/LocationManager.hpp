#pragma once
// The location manager: the app's location authorisation, single-fix requests, visit monitoring
// and the reports of fixes, visits and regions to each manager's delegate.
//
// Host-fed: Linux has no location source, so the host (or a test) reports what the platform would
// observe: the status the user granted (not determined until then), fixes, errors, visits and
// region events. Each report reaches the delegates of the live managers asynchronously on the main
// queue, as the platform delivers them: fixes, location errors and region events to every live
// manager, visits only to managers that monitor visits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vernalo/Export.hpp"
#include "vernalo/platform/location/LocationValues.hpp"

namespace vernalo::platform {

// Raw values are the platform's (0 to 4).
enum class LocationAuthorizationStatus {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorizedAlways = 3,
  authorizedWhenInUse = 4
};

class LocationManager;

// Every callback runs on the main thread; each does nothing unless overridden.
class VERNALO_EXPORT LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // The authorisation changed; `manager.authorizationStatus()` is the new one.
  virtual void locationManagerDidChangeAuthorization(LocationManager& manager) {}
  // New fixes, oldest first; never empty when the host delivers at least one.
  virtual void locationManagerDidUpdateLocations(LocationManager& manager,
                                                 const std::vector<LocationFix>& locations) {}
  virtual void locationManagerDidFailWithError(LocationManager& manager,
                                               const LocationError& error) {}
  // `region` may be null (the platform reports some failures without one).
  virtual void locationManagerMonitoringDidFail(LocationManager& manager, const Region* region,
                                                const LocationError& error) {}
  virtual void locationManagerDidEnterRegion(LocationManager& manager, const Region& region) {}
  virtual void locationManagerDidExitRegion(LocationManager& manager, const Region& region) {}
  virtual void locationManagerDidDetermineState(LocationManager& manager, RegionState state,
                                                const Region& region) {}
  virtual void locationManagerDidVisit(LocationManager& manager, const Visit& visit) {}
};

class VERNALO_EXPORT LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  // A new manager, reporting to its delegate until it is destroyed. Any thread (the platform's
  // managers are made on the main thread). Desired accuracy: best.
  static std::shared_ptr<LocationManager> create();
  ~LocationManager();
  LocationManager(const LocationManager&) = delete;
  LocationManager& operator=(const LocationManager&) = delete;

  // The app's authorisation in force (the platform's class-level status). Any thread.
  static LocationAuthorizationStatus authorizationStatus();
  // Host: the status the user granted. When it differs from the one in force, every live manager's
  // delegate is told on the main queue. Any thread.
  static void setAuthorizationStatus(LocationAuthorizationStatus status);

  // The delegate is held weakly, as the platform holds it. Any thread.
  void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
  std::shared_ptr<LocationManagerDelegate> delegate() const;

  // Metres (kLocationAccuracy…). Any thread.
  double desiredAccuracy() const;
  void setDesiredAccuracy(double metres);

  // Asks for one fix. The request stays pending until the host delivers fixes or a location error,
  // which answer every pending request. Returns at once; any thread.
  void requestLocation();
  bool hasPendingLocationRequest() const;
  // requestLocation() calls since this manager was made.
  std::uint64_t locationRequestCount() const;

  // Visits reach this manager's delegate only between a start and a stop. Any thread.
  void startMonitoringVisits();
  void stopMonitoringVisits();
  bool isMonitoringVisits() const;

  // ---- host entries: what the platform would observe. Any thread; delivery on the main queue.
  // Fixes, oldest first (an empty list is delivered as such).
  static void deliverLocations(std::vector<LocationFix> locations);
  static void deliverLocationError(LocationError error);
  // A failure to monitor `region` (may be null).
  static void deliverMonitoringFailure(std::shared_ptr<const Region> region, LocationError error);
  static void deliverRegionEntry(std::shared_ptr<const Region> region);
  static void deliverRegionExit(std::shared_ptr<const Region> region);
  static void deliverRegionState(RegionState state, std::shared_ptr<const Region> region);
  static void deliverVisit(Visit visit);

 private:
  LocationManager() = default;

  mutable std::mutex mutex_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
  std::atomic<double> desiredAccuracy_{kLocationAccuracyBest};
  std::atomic<bool> pendingRequest_{false};
  std::atomic<std::uint64_t> requestCount_{0};
  std::atomic<bool> monitorsVisits_{false};
};

}  // namespace vernalo::platform
