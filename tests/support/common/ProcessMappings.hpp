#pragma once
// The process's own mappings as /proc/self/maps lists them, for tests of memory that is mapped on
// its own and must go back to the system with its last owner: freed heap memory stays mapped (in
// its arena), an unmapped block no longer is.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace vernalo::testing {

// True when `address` lies in one of the process's mappings.
inline bool isMapped(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long begin = 0;
    unsigned long long end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &begin, &end) != 2) continue;
    if (wanted >= begin && wanted < end) return true;
  }
  return false;
}

// True when `address` is the first byte of a page: where a mapping of its own begins. The heap
// never hands out such a block (its header comes first).
inline bool isPageStart(const void* address) {
  return reinterpret_cast<std::uintptr_t>(address) %
             static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) ==
         0;
}

}  // namespace vernalo::testing
