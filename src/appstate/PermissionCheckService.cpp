/*
 * Answers permission queries, the location one from a cached value that a platform read fills and
 * later authorisation changes overwrite. The first checkLocationPermission call reads, stores and,
 * if changes are to be observed, queues setUpObserver on the main queue. From then on a change
 * reported to the observer reaches the cached value through noteChange, under locationLock_. The
 * remote-notification query caches nothing and asks the application anew each time.
 */
#include "appstate/PermissionCheckService.hpp"

#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/ui/Application.hpp"

namespace vernalo {

const char* rawValue(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::notDetermined:
      return "notDetermined";
    case PermissionStatus::restricted:
      return "restricted";
    case PermissionStatus::denied:
      return "denied";
    case PermissionStatus::authorized:
      return "authorized";
    case PermissionStatus::limited:
      return "limited";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "notDetermined";
}

PermissionStatus permissionStatus(platform::LocationAuthorizationStatus status) {
  using Platform = platform::LocationAuthorizationStatus;
  switch (status) {
    case Platform::notDetermined:
      return PermissionStatus::notDetermined;
    case Platform::restricted:
      return PermissionStatus::restricted;
    case Platform::denied:
      return PermissionStatus::denied;
    case Platform::authorizedAlways:
    case Platform::authorizedWhenInUse:
      return PermissionStatus::authorized;
  }
  return PermissionStatus::notDetermined;
}

// A location manager's delegate that hands each reported authorisation to `onChange`.
class PermissionCheckService::LocationAuthorizationObserver final
    : public platform::LocationManagerDelegate {
 public:
  explicit LocationAuthorizationObserver(
      std::function<void(platform::LocationAuthorizationStatus)> onChange)
      : manager_(platform::LocationManager::create()), onChange_(std::move(onChange)) {}

  // Separate from the constructor because the delegate is passed as a shared_ptr to this object,
  // which exists only once make_shared has returned.
  void attach(const std::shared_ptr<LocationAuthorizationObserver>& self) {
    manager_->setDelegate(self);
  }

  void locationManagerDidChangeAuthorization(platform::LocationManager&) override {
    onChange_(platform::LocationManager::authorizationStatus());
  }

 private:
  std::shared_ptr<platform::LocationManager> manager_;
  std::function<void(platform::LocationAuthorizationStatus)> onChange_;
};

std::shared_ptr<PermissionCheckService> PermissionCheckService::forPlatform() {
  return create([] { return platform::LocationManager::authorizationStatus(); }, true);
}

std::shared_ptr<PermissionCheckService> PermissionCheckService::create(
    ReadLocationAuthorization read, bool observesChanges, platform::Application* application) {
  // Uses new because the constructor is private, out of make_shared's reach. Ownership by a
  // shared_ptr is also what makes weak_from_this work later.
  return std::shared_ptr<PermissionCheckService>(
      new PermissionCheckService(std::move(read), observesChanges,
                                 application ? *application : platform::Application::shared()));
}

PermissionCheckService::PermissionCheckService(ReadLocationAuthorization read, bool observesChanges,
                                               platform::Application& application)
    : readLocationAuthorization_(std::move(read)),
      observesLocationChanges_(observesChanges),
      application_(application) {}

PermissionCheckService::~PermissionCheckService() = default;

PermissionStatus PermissionCheckService::checkLocationPermission() {
  {
    std::lock_guard lock(locationLock_);
    if (knownLocationPermission_) return *knownLocationPermission_;
  }
  // Concurrent first callers queue here. The one that enters first reads the platform; the others
  // then find its value at the second look below and return without reading.
  std::lock_guard firstRead(firstLocationReadLock_);
  {
    std::lock_guard lock(locationLock_);
    if (knownLocationPermission_) return *knownLocationPermission_;
  }
  // An empty read function counts as notDetermined, and that answer is cached like a real one.
  const PermissionStatus read = readLocationAuthorization_
                                    ? permissionStatus(readLocationAuthorization_())
                                    : PermissionStatus::notDetermined;
  PermissionStatus answer = read;
  bool setUp = false;
  {
    std::lock_guard lock(locationLock_);
    // A change that arrived during the read is newer than the read.
    if (knownLocationPermission_) {
      answer = *knownLocationPermission_;
    } else {
      knownLocationPermission_ = read;
    }
    // Tested and set under one lock, so at most one call queues the observer's setup.
    setUp = observesLocationChanges_ && !observingLocation_;
    observingLocation_ = true;
  }
  if (setUp) {
    std::weak_ptr<PermissionCheckService> weak = weak_from_this();
    // The weak pointer keeps the queued block from extending the service's life; if the service is
    // gone when the block runs, nothing is set up.
    platform::DispatchQueue::main().async([weak] {
      if (auto self = weak.lock()) self->setUpObserver();
    });
  }
  return answer;
}

void PermissionCheckService::setUpObserver() {
  std::weak_ptr<PermissionCheckService> weak = weak_from_this();
  // The service owns the observer, so a strong capture here would form a cycle and neither would
  // be freed.
  auto observer = std::make_shared<LocationAuthorizationObserver>(
      [weak](platform::LocationAuthorizationStatus status) {
        if (auto self = weak.lock()) self->noteChange(status);
      });
  observer->attach(observer);
  locationObserver_ = std::move(observer);
}

void PermissionCheckService::noteChange(platform::LocationAuthorizationStatus status) {
  std::lock_guard lock(locationLock_);
  knownLocationPermission_ = permissionStatus(status);
}

void PermissionCheckService::checkRemoteNotificationRegistration(
    std::function<void(bool)> callback) {
  // Calling an empty std::function would throw on the main queue, so it is dropped here.
  if (!callback) return;
  // The block captures the application and not the service, so the callback still runs if the
  // service is destroyed first.
  platform::Application* application = &application_;
  platform::DispatchQueue::main().async([application, callback = std::move(callback)] {
    callback(application->isRegisteredForRemoteNotifications());
  });
}

bool PermissionCheckService::isObservingLocation() const {
  std::lock_guard lock(locationLock_);
  return observingLocation_;
}

}  // namespace vernalo
