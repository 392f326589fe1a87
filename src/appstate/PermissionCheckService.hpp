#pragma once
// The permission facts that the start request and every state snapshot report: the location
// permission (read from the platform once, then kept current by observing authorisation changes)
// and whether the app is registered for remote notifications.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/location/LocationManager.hpp"

namespace vernalo {

namespace platform {
class Application;
}

enum class PermissionStatus { notDetermined, restricted, denied, authorized, limited };

// "notDetermined", "restricted", "denied", "authorized", "limited".
const char* rawValue(PermissionStatus status);

// Not determined, restricted and denied map to themselves; authorised always and when in use to
// authorized; any other value to notDetermined. Never limited.
PermissionStatus permissionStatus(platform::LocationAuthorizationStatus status);

class PermissionCheckService : public std::enable_shared_from_this<PermissionCheckService> {
 public:
  using ReadLocationAuthorization = std::function<platform::LocationAuthorizationStatus()>;

  // A service over the platform: reads LocationManager::authorizationStatus() and observes changes,
  // asks Application::shared(). The process's is made by the composition root (VernaloSdk) and
  // handed to the state snapshots and the start request's facts.
  static std::shared_ptr<PermissionCheckService> forPlatform();

  // A service over the given read (tests, and the platform's). `read` is the platform read (never
  // called with a lock of the service held); with `observesChanges` the first read sets up an
  // observer of authorisation changes on the main queue. `application` must outlive the service.
  static std::shared_ptr<PermissionCheckService> create(
      ReadLocationAuthorization read, bool observesChanges,
      platform::Application* application = nullptr);
  ~PermissionCheckService();
  PermissionCheckService(const PermissionCheckService&) = delete;
  PermissionCheckService& operator=(const PermissionCheckService&) = delete;

  // The location permission. The first call reads the platform; concurrent first callers wait for
  // that one read and share its answer; later calls answer the known permission, which the
  // observer keeps current, without another read. Any thread; it may wait for another caller's
  // read, never for the main thread.
  PermissionStatus checkLocationPermission();

  // Asynchronously on the main queue, `callback` receives whether the app is registered for remote
  // notifications. Any thread; returns at once.
  void checkRemoteNotificationRegistration(std::function<void(bool)> callback);

  // Whether the change observer has been set up (tests).
  bool isObservingLocation() const;

 private:
  class LocationAuthorizationObserver;

  PermissionCheckService(ReadLocationAuthorization read, bool observesChanges,
                         platform::Application& application);
  void setUpObserver();
  void noteChange(platform::LocationAuthorizationStatus status);

  const ReadLocationAuthorization readLocationAuthorization_;
  const bool observesLocationChanges_;
  platform::Application& application_;

  // Lock order: firstLocationReadLock_, then locationLock_.
  std::mutex firstLocationReadLock_;
  mutable std::mutex locationLock_;
  std::optional<PermissionStatus> knownLocationPermission_;
  bool observingLocation_ = false;
  // Made, replaced and released on the main queue only.
  std::shared_ptr<LocationAuthorizationObserver> locationObserver_;
};

}  // namespace vernalo
