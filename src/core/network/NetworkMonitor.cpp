#include "core/network/NetworkMonitor.hpp"

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

using platform::InterfaceType;

NetworkMonitor& NetworkMonitor::shared() {
  static auto* instance = new NetworkMonitor();
  return *instance;
}

NetworkMonitor::NetworkMonitor()
    : queue_(platform::DispatchQueue::create(kQueueLabel)),
      monitor_(platform::PathMonitor::create()) {}

NetworkMonitor::~NetworkMonitor() { monitor_->cancel(); }

void NetworkMonitor::startMonitoring(ConnectionTypeCallback callback) {
  std::string cached;
  ConnectionTypeCallback now;
  {
    std::lock_guard lock(state_->mutex);
    state_->callback = std::move(callback);
    cached = state_->connectionType;
    now = state_->callback;
  }
  if (cached != kUnknown && now) now(cached);
  monitor_->setUpdateHandler(
      [weak = std::weak_ptr<State>(state_)](const platform::NetworkPath& path) {
        if (auto state = weak.lock()) state->onPath(path);
      });
  monitor_->start(queue_);
}

void NetworkMonitor::stopMonitoring() {
  monitor_->cancel();
  std::lock_guard lock(state_->mutex);
  state_->initialConnectionDetermined = false;
  state_->callback = nullptr;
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
      if (name.find(marker) != std::string::npos) return true;
    }
  }
  return false;
}

std::string NetworkMonitor::classify(const platform::NetworkPath& path, bool vpnActive) {
  const char* suffix = vpnActive ? "-VPN" : "";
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
  ConnectionTypeCallback first;
  {
    std::lock_guard lock(mutex);
    vpnActive = vpn;
    connectionType = type;
    if (initialConnectionDetermined) return;
    initialConnectionDetermined = true;
    first = callback;
  }
  if (first) first(type);
}

}  // namespace vernalo
