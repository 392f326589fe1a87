#pragma once
// The calling thread's call stack, for non-fatal error records: return addresses and one symbol
// line per address in the platform's layout
//   "<index> <image name> 0x<address> <symbol> + <offset>"
// (image name second; symbol and offset from dladdr, demangled; "???" where unknown). Runs on the
// caller's thread; allocates, so never from a signal handler.

#include <cstdint>
#include <string>
#include <vector>

namespace vernalo::platform {

struct CallStack {
  std::vector<std::uintptr_t> returnAddresses;
  std::vector<std::string> symbolLines;

  // Frame 0 is the caller of current().
  static CallStack current(int maxFrames = 128);
  static std::string symbolLine(std::size_t index, std::uintptr_t address);
};

}  // namespace vernalo::platform
