#pragma once
// Facts about the running process and its host. Host-fed facts (low-power mode) have setters;
// the rest come from Linux. Thread-safe.
//
// Every text here but environment() is valid UTF-8: a program, host or kernel name is whatever
// bytes its setter gave, so a byte that starts no well-formed sequence comes back as U+FFFD and a
// request or record that carries the text never fails to encode.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo::platform {

struct OperatingSystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

class ProcessInfo {
 public:
  static std::string processName();  // program_invocation_short_name
  static int processIdentifier();
  // The variable's bytes as the process holds them, unchecked: a caller that sends or stores the
  // value repairs it (json::repairedUtf8) or drops it.
  static std::optional<std::string> environment(std::string_view name);
  static std::string hostName();  // "localhost" when the kernel does not say
  static OperatingSystemVersion operatingSystemVersion();  // kernel release from uname
  static std::string operatingSystemVersionString();       // e.g. "Linux 6.1.0-18-amd64"
  static std::string machine();                            // uname machine field, e.g. "x86_64"
  // The uname system name ("Linux") and kernel release ("6.1.0-18-amd64"); none when uname fails.
  static std::optional<std::string> systemName();
  static std::optional<std::string> systemRelease();
  static unsigned activeProcessorCount();
  static std::uint64_t physicalMemory();  // bytes
  // Seconds since boot (CLOCK_BOOTTIME), like the platform's systemUptime.
  static double systemUptime();

  // Forks without exec on the way to this process since the platform was loaded: 0 in the process
  // that loaded it, 1 in a child it forked, 2 in a child of that child. A fork handler counts them
  // in the child, so an object made in an earlier generation knows at once that it is in a child:
  // none of the threads it started came along, and a lock one of them held at the fork stays held.
  // Lock-free: callable in a child before anything else. Any thread.
  static std::uint64_t forkGeneration();

  static bool isLowPowerModeEnabled();
  static void setLowPowerModeEnabled(bool enabled);  // host-fed; false by default
};

}  // namespace vernalo::platform
