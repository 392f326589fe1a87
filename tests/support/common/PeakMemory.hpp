#pragma once
// The most heap memory in use at once while a scope runs, above what was in use when it began: how
// tests show that a bound on what comes in also bounds what is held (a figure, not a timing).
//
// Under AddressSanitizer or ThreadSanitizer it is counted from the sanitizer's allocator (every
// allocation and release of the process, through its hooks); elsewhere it is the growth of the
// peak resident set (VmHWM, reset through /proc/self/clear_refs when the scope begins). One
// measurement at a time per process.
//
//   PeakMemory peak;
//   ... run the case ...
//   EXPECT_LE(peak.bytes(), 2 * cap) << PeakMemory::source();

#include <cstdint>

namespace vernalo::testing {

class PeakMemory {
 public:
  PeakMemory();
  ~PeakMemory();
  PeakMemory(const PeakMemory&) = delete;
  PeakMemory& operator=(const PeakMemory&) = delete;

  // The highest growth seen since construction, in bytes (0 when nothing grew).
  std::int64_t bytes() const;
  // "allocator" or "VmHWM": where the figure comes from.
  static const char* source();

 private:
  std::int64_t start_ = 0;
};

}  // namespace vernalo::testing
