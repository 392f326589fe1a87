#include "platform/net/SystemProxy.hpp"

#include <mutex>

#include "platform/net/PathMonitor.hpp"

namespace vernalo::platform {

namespace {

struct HostSettings {
  std::mutex mutex;
  bool hostFed = false;
  std::optional<SystemProxySettings> settings;
};

HostSettings& hostSettings() {
  static auto* instance = new HostSettings();
  return *instance;
}

}  // namespace

std::optional<SystemProxySettings> SystemProxy::copySettings() {
  {
    HostSettings& host = hostSettings();
    std::lock_guard lock(host.mutex);
    if (host.hostFed) return host.settings;
  }
  return SystemProxySettings{upInterfaceNames()};
}

void SystemProxy::setHostSettings(std::optional<SystemProxySettings> settings) {
  HostSettings& host = hostSettings();
  std::lock_guard lock(host.mutex);
  host.hostFed = true;
  host.settings = std::move(settings);
}

void SystemProxy::resetToSystem() {
  HostSettings& host = hostSettings();
  std::lock_guard lock(host.mutex);
  host.hostFed = false;
  host.settings.reset();
}

std::vector<std::string> SystemProxy::upInterfaceNames() {
  std::vector<std::string> names;
  for (const NetworkInterface& interface : listNetworkInterfaces()) {
    if (interface.up) names.push_back(interface.name);
  }
  return names;
}

}  // namespace vernalo::platform
