/*
 * Keeps one process-wide authorisation status and a weak list of managers, and carries what the
 * host reports to the managers' delegates. Each report takes a snapshot of the live managers under
 * the registry's lock, releases it, and posts one call per manager to the main queue, where the
 * delegate is looked up. Location requests and visit monitoring only set per-manager flags and a
 * counter here; the deliver functions clear or consult those flags.
 */
#include "platform/location/LocationManager.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

namespace {

struct Registry {
  std::mutex mutex;
  LocationAuthorizationStatus status = LocationAuthorizationStatus::notDetermined;
  // Weak, so being listed keeps no manager alive; expired entries stay until the next create() or
  // liveManagers() erases them.
  std::vector<std::weak_ptr<LocationManager>> managers;
};

Registry& registry() {
  // Never destroyed: managers may be released while the process exits.
  static auto* instance = new Registry();
  return *instance;
}

// The strong references are taken under the lock but dropped by the caller after it is released,
// so a manager whose last owner is this list is destroyed outside the lock.
std::vector<std::shared_ptr<LocationManager>> liveManagers() {
  Registry& facts = registry();
  std::lock_guard lock(facts.mutex);
  std::erase_if(facts.managers, [](const auto& weak) { return weak.expired(); });
  std::vector<std::shared_ptr<LocationManager>> live;
  for (const auto& weak : facts.managers) {
    // Checked again although expired entries were just erased: the last owner may let go between
    // the two steps.
    if (auto manager = weak.lock()) live.push_back(std::move(manager));
  }
  return live;
}

using Call = std::function<void(LocationManager&, LocationManagerDelegate&)>;

// Posts `call` for `manager`'s delegate to the main queue; the manager is held weakly meanwhile and
// the delegate read when the call runs.
void post(const std::shared_ptr<LocationManager>& manager, Call call) {
  DispatchQueue::main().async([weak = std::weak_ptr(manager), call = std::move(call)] {
    auto live = weak.lock();
    if (!live) return;
    // delegate() returns a strong reference and releases the manager's mutex before the call, so
    // the delegate outlives its own callback and may call setDelegate() from it.
    if (auto delegate = live->delegate()) call(*live, *delegate);
  });
}

void broadcast(const Call& call) {
  for (const auto& manager : liveManagers()) post(manager, call);
}

}  // namespace

std::shared_ptr<LocationManager> LocationManager::create() {
  // The constructor is private, so std::make_shared could not reach it.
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

// The lock's scope ends before broadcast(), which locks the same non-recursive mutex through
// liveManagers() and would deadlock otherwise. The calls carry no status: after denied and then
// authorizedAlways, set before the main queue runs either call, a delegate is told twice and reads
// authorizedAlways both times.
void LocationManager::setAuthorizationStatus(LocationAuthorizationStatus status) {
  {
    Registry& facts = registry();
    std::lock_guard lock(facts.mutex);
    if (facts.status == status) return;
    facts.status = status;
  }
  broadcast([](LocationManager& manager, LocationManagerDelegate& delegate) {
    delegate.locationManagerDidChangeAuthorization(manager);
  });
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

double LocationManager::desiredAccuracy() const { return desiredAccuracy_.load(); }
void LocationManager::setDesiredAccuracy(double metres) { desiredAccuracy_.store(metres); }

// Requests add up in the count but share one pending flag: three requests before a delivery raise
// the count by 3, and a single delivery clears the flag.
void LocationManager::requestLocation() {
  requestCount_.fetch_add(1);
  pendingRequest_.store(true);
}

bool LocationManager::hasPendingLocationRequest() const { return pendingRequest_.load(); }
std::uint64_t LocationManager::locationRequestCount() const { return requestCount_.load(); }

void LocationManager::startMonitoringVisits() { monitorsVisits_.store(true); }
void LocationManager::stopMonitoringVisits() { monitorsVisits_.store(false); }
bool LocationManager::isMonitoringVisits() const { return monitorsVisits_.load(); }

// The pending flags are cleared at once on the calling thread, before the posted calls run, so a
// request made from inside a delegate's callback stays pending for the next delivery. Live
// managers are told whether or not they had asked.
void LocationManager::deliverLocations(std::vector<LocationFix> locations) {
  for (const auto& manager : liveManagers()) manager->pendingRequest_.store(false);
  broadcast([locations = std::move(locations)](LocationManager& manager,
                                               LocationManagerDelegate& delegate) {
    delegate.locationManagerDidUpdateLocations(manager, locations);
  });
}

// An error also ends the pending request, so a manager has to ask again after a failure.
void LocationManager::deliverLocationError(LocationError error) {
  for (const auto& manager : liveManagers()) manager->pendingRequest_.store(false);
  broadcast([error](LocationManager& manager, LocationManagerDelegate& delegate) {
    delegate.locationManagerDidFailWithError(manager, error);
  });
}

// A null region is passed on as a null pointer, unlike in the region reports below. The captured
// shared pointer keeps a given region alive until the delegate has been called.
void LocationManager::deliverMonitoringFailure(std::shared_ptr<const Region> region,
                                               LocationError error) {
  broadcast([region = std::move(region), error](LocationManager& manager,
                                                LocationManagerDelegate& delegate) {
    delegate.locationManagerMonitoringDidFail(manager, region.get(), error);
  });
}

void LocationManager::deliverRegionEntry(std::shared_ptr<const Region> region) {
  // The delegate takes the region by reference, so a report without one is dropped here rather
  // than dereferenced later on the main queue.
  if (!region) return;
  broadcast(
      [region = std::move(region)](LocationManager& manager, LocationManagerDelegate& delegate) {
        delegate.locationManagerDidEnterRegion(manager, *region);
      });
}

void LocationManager::deliverRegionExit(std::shared_ptr<const Region> region) {
  if (!region) return;
  broadcast(
      [region = std::move(region)](LocationManager& manager, LocationManagerDelegate& delegate) {
        delegate.locationManagerDidExitRegion(manager, *region);
      });
}

void LocationManager::deliverRegionState(RegionState state, std::shared_ptr<const Region> region) {
  if (!region) return;
  broadcast([state, region = std::move(region)](LocationManager& manager,
                                                LocationManagerDelegate& delegate) {
    delegate.locationManagerDidDetermineState(manager, state, *region);
  });
}

void LocationManager::deliverVisit(Visit visit) {
  for (const auto& manager : liveManagers()) {
    // Asked when the visit is delivered, not when the posted call runs: stopping the monitoring
    // afterwards does not withdraw a visit already queued.
    if (!manager->isMonitoringVisits()) continue;
    post(manager, [visit](LocationManager& live, LocationManagerDelegate& delegate) {
      delegate.locationManagerDidVisit(live, visit);
    });
  }
}

}  // namespace vernalo::platform
