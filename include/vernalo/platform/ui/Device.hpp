#pragma once
// The current device: its name, model, system, battery, user-interface idiom and whether it is an
// emulated device.
//
// Host-fed: every fact has a setter for the host (or a test). Defaults for a Linux desktop host:
// the host name as the device name, "Linux" as the model, uname's system name and release as the
// system name and version, the phone idiom, not emulated, battery unknown. The low-power mode is a
// fact of the process (ProcessInfo::isLowPowerModeEnabled), not of the device. Every member may be
// called from any thread.

#include <atomic>
#include <mutex>
#include <string>

#include "vernalo/Export.hpp"

namespace vernalo::platform {

enum class UserInterfaceIdiom { unspecified, phone, pad, tv, carPlay, mac };

class VERNALO_EXPORT Device {
 public:
  enum class BatteryState { unknown, unplugged, charging, full };

  // The process-wide device; never destroyed.
  static Device& current();

  Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  std::string name() const;
  std::string model() const;
  std::string systemName() const;
  std::string systemVersion() const;
  UserInterfaceIdiom userInterfaceIdiom() const;
  // Whether the host runs on an emulated device (simulator, emulator image), as it declared.
  bool isEmulated() const;

  // Battery facts are reported only while monitoring is on, as on the platform: with it off the
  // level reads -1 and the state unknown.
  bool isBatteryMonitoringEnabled() const;
  void setBatteryMonitoringEnabled(bool enabled);
  // Charge from 0 to 1, or -1 when unknown.
  float batteryLevel() const;
  BatteryState batteryState() const;

  // ---- host-fed ----
  void setName(std::string name);
  void setModel(std::string model);
  void setSystemName(std::string systemName);
  void setSystemVersion(std::string systemVersion);
  void setUserInterfaceIdiom(UserInterfaceIdiom idiom);
  void setEmulated(bool emulated);
  // A level outside 0…1 (NaN included) is stored as unknown (-1).
  void setBatteryLevel(float level);
  void setBatteryState(BatteryState state);

  // Tests: back to the defaults above, monitoring off.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::string name_;
  std::string model_;
  std::string systemName_;
  std::string systemVersion_;
  std::atomic<UserInterfaceIdiom> idiom_{UserInterfaceIdiom::phone};
  std::atomic<bool> emulated_{false};
  std::atomic<bool> batteryMonitoring_{false};
  std::atomic<float> batteryLevel_{-1.0F};
  std::atomic<BatteryState> batteryState_{BatteryState::unknown};
};

}  // namespace vernalo::platform
