#include "platform/net/SystemProxy.hpp"

#include <chrono>
#include <mutex>

#include "platform/dispatch/Clock.hpp"
#include "platform/net/PathMonitor.hpp"

namespace vernalo::platform {

namespace {

// How long one reading of the interfaces answers: the state of every event asks for the
// settings, and listing the interfaces over netlink per event cost more than storing the event.
// Interfaces come and go far more rarely than this.
constexpr Clock::Duration kInterfaceReadingLife = std::chrono::seconds(1);

struct HostSettings {
  std::mutex mutex;
  bool hostFed = false;
  std::optional<SystemProxySettings> settings;
  // The last reading of the interfaces and when (the clock's uptime) it was taken.
  std::optional<std::vector<std::string>> upNames;
  Clock::Duration readAt{};
};

HostSettings& hostSettings() {
  static auto* instance = new HostSettings();
  return *instance;
}

}  // namespace

std::optional<SystemProxySettings> SystemProxy::copySettings() {
  HostSettings& host = hostSettings();
  const Clock::Duration now = Clock::shared()->uptime();
  {
    std::lock_guard lock(host.mutex);
    if (host.hostFed) return host.settings;
    // A reading from the future belongs to a clock since replaced: read again.
    if (host.upNames && now >= host.readAt && now - host.readAt < kInterfaceReadingLife) {
      return SystemProxySettings{host.upNames};
    }
  }
  // Listed outside the lock: concurrent readers may both list, and the later one's reading stays.
  std::vector<std::string> names = upInterfaceNames();
  std::lock_guard lock(host.mutex);
  if (host.hostFed) return host.settings;
  host.upNames = names;
  host.readAt = now;
  return SystemProxySettings{std::move(names)};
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
  host.upNames.reset();
}

std::vector<std::string> SystemProxy::upInterfaceNames() {
  std::vector<std::string> names;
  for (const NetworkInterface& interface : listNetworkInterfaces()) {
    if (interface.up) names.push_back(interface.name);
  }
  return names;
}

}  // namespace vernalo::platform
