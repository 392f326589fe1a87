#include "platform/location/LocationManager.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

namespace {

struct Registry {
  std::mutex mutex;
  LocationAuthorizationStatus status = LocationAuthorizationStatus::notDetermined;
  std::vector<std::weak_ptr<LocationManager>> managers;
};

Registry& registry() {
  // Never destroyed: managers may be released while the process exits.
  static auto* instance = new Registry();
  return *instance;
}

}  // namespace

std::shared_ptr<LocationManager> LocationManager::create() {
  std::shared_ptr<LocationManager> manager(new LocationManager());
  Registry& facts = registry();
  std::lock_guard lock(facts.mutex);
  std::erase_if(facts.managers, [](const auto& weak) { return weak.expired(); });
  facts.managers.push_back(manager);
  return manager;
}

LocationManager::~LocationManager() = default;

LocationAuthorizationStatus LocationManager::authorizationStatus() {
  Registry& facts = registry();
  std::lock_guard lock(facts.mutex);
  return facts.status;
}

void LocationManager::setAuthorizationStatus(LocationAuthorizationStatus status) {
  std::vector<std::weak_ptr<LocationManager>> told;
  {
    Registry& facts = registry();
    std::lock_guard lock(facts.mutex);
    if (facts.status == status) return;
    facts.status = status;
    std::erase_if(facts.managers, [](const auto& weak) { return weak.expired(); });
    told = facts.managers;
  }
  for (auto& weak : told) {
    DispatchQueue::main().async([weak] {
      auto manager = weak.lock();
      if (!manager) return;
      if (auto delegate = manager->delegate())
        delegate->locationManagerDidChangeAuthorization(*manager);
    });
  }
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

}  // namespace vernalo::platform
