/*
 * Holds the description of the device that the rest of the program reads, filled from the host's
 * process information and open to being overridden by the setters. The strings share one mutex,
 * while the idiom, flags and battery values are stored one by one without it. The constructor and
 * later resets take the same path, so both give the same starting values.
 */
#include "platform/ui/Device.hpp"

#include <cmath>
#include <utility>

#include "platform/foundation/ProcessInfo.hpp"

namespace vernalo::platform {

Device& Device::current() {
  // Never destroyed: read by work that may still run while the process exits.
  static auto* device = new Device();
  return *device;
}

Device::Device() { reset(); }

// The host is queried before the lock is taken, which keeps readers from waiting on it. The
// strings change together, but the values after them do not: a concurrent reader may see new names
// with an old idiom or battery state.
void Device::reset() {
  // The kernel's names are valid UTF-8 by the time ProcessInfo answers them.
  std::string name = ProcessInfo::hostName();
  std::string systemName = ProcessInfo::systemName().value_or("Linux");
  std::string systemVersion = ProcessInfo::systemRelease().value_or("");
  {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    model_ = "Linux";
    systemName_ = std::move(systemName);
    systemVersion_ = std::move(systemVersion);
  }
  idiom_.store(UserInterfaceIdiom::phone);
  emulated_.store(false);
  batteryMonitoring_.store(false);
  batteryLevel_.store(-1.0F);
  batteryState_.store(BatteryState::unknown);
}

std::string Device::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

std::string Device::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}

std::string Device::systemName() const {
  std::lock_guard lock(mutex_);
  return systemName_;
}

std::string Device::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}

UserInterfaceIdiom Device::userInterfaceIdiom() const { return idiom_.load(); }
bool Device::isEmulated() const { return emulated_.load(); }
bool Device::isBatteryMonitoringEnabled() const { return batteryMonitoring_.load(); }
void Device::setBatteryMonitoringEnabled(bool enabled) { batteryMonitoring_.store(enabled); }

// Monitoring gates the reading, not the storing. A level of 0.5 set while monitoring is off reads
// as -1 and shows as 0.5 once monitoring is enabled.
float Device::batteryLevel() const {
  return batteryMonitoring_.load() ? batteryLevel_.load() : -1.0F;
}

Device::BatteryState Device::batteryState() const {
  return batteryMonitoring_.load() ? batteryState_.load() : BatteryState::unknown;
}

void Device::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

void Device::setModel(std::string model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

void Device::setSystemName(std::string systemName) {
  std::lock_guard lock(mutex_);
  systemName_ = std::move(systemName);
}

void Device::setSystemVersion(std::string systemVersion) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(systemVersion);
}

void Device::setUserInterfaceIdiom(UserInterfaceIdiom idiom) { idiom_.store(idiom); }
void Device::setEmulated(bool emulated) { emulated_.store(emulated); }

// Both ends of the range count as valid. Anything else, such as 1.5 or not-a-number, is stored as
// -1, the same value that stands for an unknown level.
void Device::setBatteryLevel(float level) {
  const bool valid = std::isfinite(level) && level >= 0.0F && level <= 1.0F;
  batteryLevel_.store(valid ? level : -1.0F);
}

void Device::setBatteryState(BatteryState state) { batteryState_.store(state); }

}  // namespace vernalo::platform
