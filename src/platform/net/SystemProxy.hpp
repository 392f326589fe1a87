#pragma once
// The system proxy settings, as far as the SDK reads them: the list of network interfaces that
// carry scoped settings (the "__SCOPED__" dictionary's keys), which the VPN test looks at.
//
// Host-fed: a host (or a test) sets the settings; until then they are read from the Linux
// interfaces that are up (getifaddrs), each interface name one scoped key. One reading of the
// interfaces answers for a second of the clock's uptime.

#include <optional>
#include <string>
#include <vector>

namespace vernalo::platform {

struct SystemProxySettings {
  // The "__SCOPED__" entry: absent when the settings carry none (or it is not a dictionary); the
  // interface names otherwise.
  std::optional<std::vector<std::string>> scopedInterfaceNames;
};

class SystemProxy {
 public:
  // A copy of the settings in force; nullopt when the system gives none. Any thread.
  static std::optional<SystemProxySettings> copySettings();
  // Sets the host-fed settings: a value replaces what the interfaces say, nullopt for "the system
  // gives none". Any thread.
  static void setHostSettings(std::optional<SystemProxySettings> settings);
  // Returns to reading the interfaces, afresh.
  static void resetToSystem();
  // The interface names that are up, from getifaddrs.
  static std::vector<std::string> upInterfaceNames();
};

}  // namespace vernalo::platform
