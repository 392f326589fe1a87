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
  {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    cached = connectionType_;
  }
  if (cached != kUnknown) {
    ConnectionTypeCallback now;
    {
      std::lock_guard lock(mutex_);
      now = callback_;
    }
    if (now) now(cached);
  }
  std::weak_ptr<bool> alive = alive_;
  monitor_->setUpdateHandler([this, alive](const platform::NetworkPath& path) {
    if (alive.expired()) return;
    onPath(path);
  });
  monitor_->start(queue_);
}

void NetworkMonitor::stopMonitoring() {
  monitor_->cancel();
  std::lock_guard lock(mutex_);
  initialConnectionDetermined_ = false;
  callback_ = nullptr;
}

std::string NetworkMonitor::connectionType() const {
  std::lock_guard lock(mutex_);
  return connectionType_;
}

bool NetworkMonitor::isVPNActive() const {
  std::lock_guard lock(mutex_);
  return vpnActive_;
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

void NetworkMonitor::onPath(const platform::NetworkPath& path) {
  const bool vpn = checkVPNConnection();
  const std::string type = classify(path, vpn);
  ConnectionTypeCallback first;
  {
    std::lock_guard lock(mutex_);
    vpnActive_ = vpn;
    connectionType_ = type;
    if (initialConnectionDetermined_) return;
    initialConnectionDetermined_ = true;
    first = callback_;
  }
  if (first) first(type);
}

}  // namespace vernalo
