/*
 * Turns path reports into a cached connection type and hands it to waiters. The first registered
 * waiter starts the path monitor, whose handler passes each path to State::onPath; that classifies
 * it, stores the result and answers those still waiting. All of this meets in State, guarded by
 * its mutex, and callbacks run only after the lock is released.
 */
#include "core/network/NetworkMonitor.hpp"

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

using platform::InterfaceType;

NetworkMonitor::NetworkMonitor()
    : queue_(platform::DispatchQueue::create(kQueueLabel)),
      monitor_(platform::PathMonitor::create()) {}

NetworkMonitor::~NetworkMonitor() { monitor_->cancel(); }

NetworkMonitor::WaiterId NetworkMonitor::startMonitoring(ConnectionTypeCallback callback) {
  WaiterId id = 0;
  std::string cached;
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextWaiter++;
    // Read before the insert, so only a waiter that finds the set empty starts the path monitor.
    start = state_->registered.empty();
    state_->registered.insert(id);
    cached = state_->connectionType;
    // The stops leave connectionType alone, so a callback that joins after one is answered from
    // the earlier reading instead of being queued.
    if (cached == kUnknown && callback) state_->waiting.emplace(id, std::move(callback));
  }
  // Called outside the lock, as the callback may call back into this monitor and the mutex is not
  // recursive.
  if (cached != kUnknown && callback) callback(cached);
  if (start) {
    monitor_->setUpdateHandler(
        [weak = std::weak_ptr<State>(state_)](const platform::NetworkPath& path) {
          if (auto state = weak.lock()) state->onPath(path);
        });
    monitor_->start(queue_);
  }
  return id;
}

void NetworkMonitor::stopMonitoring(WaiterId waiter) {
  {
    std::lock_guard lock(state_->mutex);
    state_->waiting.erase(waiter);
    // An unknown or already stopped id erases nothing and returns here. With waiters 1 and 2,
    // stopping 1 twice leaves the monitor running; stopping 2 then cancels it.
    if (state_->registered.erase(waiter) == 0 || !state_->registered.empty()) return;
    state_->initialConnectionDetermined = false;
  }
  monitor_->cancel();
}

void NetworkMonitor::stopMonitoring() {
  monitor_->cancel();
  std::lock_guard lock(state_->mutex);
  state_->initialConnectionDetermined = false;
  state_->waiting.clear();
  state_->registered.clear();
}

std::string NetworkMonitor::connectionType() const {
  std::lock_guard lock(state_->mutex);
  return state_->connectionType;
}

bool NetworkMonitor::isVPNActive() const {
  std::lock_guard lock(state_->mutex);
  return state_->vpnActive;
}

bool NetworkMonitor::checkVPNConnection() {
  return checkVPNConnection(platform::SystemProxy::copySettings());
}

bool NetworkMonitor::checkVPNConnection(
    const std::optional<platform::SystemProxySettings>& settings) {
  if (!settings || !settings->scopedInterfaceNames) return false;
  for (const std::string& name : *settings->scopedInterfaceNames) {
    for (const char* marker : {"tap", "tun", "ppp", "ipsec"}) {
      // Matches anywhere in the name, so "utun3" counts through "tun".
      if (name.find(marker) != std::string::npos) return true;
    }
  }
  return false;
}

std::string NetworkMonitor::classify(const platform::NetworkPath& path, bool vpnActive) {
  const char* suffix = vpnActive ? "-VPN" : "";
  // The order decides for a path using several kinds: Wi-Fi and cellular with a VPN give
  // "WiFi-VPN".
  if (path.usesInterfaceType(InterfaceType::wifi)) return std::string("WiFi") + suffix;
  if (path.usesInterfaceType(InterfaceType::cellular)) return std::string("Cellular") + suffix;
  if (path.usesInterfaceType(InterfaceType::wiredEthernet)) {
    return std::string("Ethernet") + suffix;
  }
  if (path.usesInterfaceType(InterfaceType::loopback)) return "Loopback";
  return "Other";
}

void NetworkMonitor::State::onPath(const platform::NetworkPath& path) {
  const bool vpn = checkVPNConnection();
  const std::string type = classify(path, vpn);
  std::map<WaiterId, ConnectionTypeCallback> answered;
  {
    std::lock_guard lock(mutex);
    vpnActive = vpn;
    connectionType = type;
    initialConnectionDetermined = true;
    // Emptied under the same lock that stores the type: a callback joining at this moment is
    // either in this batch or finds the type cached, never neither.
    answered.swap(waiting);
  }
  for (auto& [id, callback] : answered) callback(type);
}

}  // namespace vernalo
