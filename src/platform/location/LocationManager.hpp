#pragma once
// The location manager, as far as the SDK reads it today: the app's location authorisation and the
// report of each change to the managers' delegates.
//
// Host-fed: the host (or a test) reports the status the user granted; until then it is not
// determined. Each change is reported to the delegate of every live manager, asynchronously on the
// main queue, as the platform does.

#include <memory>
#include <mutex>

namespace vernalo::platform {

enum class LocationAuthorizationStatus {
  notDetermined,
  restricted,
  denied,
  authorizedAlways,
  authorizedWhenInUse
};

class LocationManager;

class LocationManagerDelegate {
 public:
  virtual ~LocationManagerDelegate() = default;
  // The authorisation changed; `manager.authorizationStatus()` is the new one. Main thread.
  virtual void locationManagerDidChangeAuthorization(LocationManager& manager) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
 public:
  // A new manager, reporting to its delegate until it is destroyed. Any thread (the platform's
  // managers are made on the main thread).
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

 private:
  LocationManager() = default;

  mutable std::mutex mutex_;
  std::weak_ptr<LocationManagerDelegate> delegate_;
};

}  // namespace vernalo::platform
