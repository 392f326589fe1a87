#include "support/common/PeakMemory.hpp"

#include <atomic>
#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VERNALO_PEAK_FROM_ALLOCATOR 1
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                  std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace vernalo::testing {
namespace {

#ifdef VERNALO_PEAK_FROM_ALLOCATOR

// Bytes the hooks saw allocated minus those released since they were installed (releases of
// older blocks make it drift down, which a growth measured from a start value does not mind), and
// the highest value since the last reset. The hooks run inside the allocator: atomics only.
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
std::atomic<bool> measuring{false};

void onAllocate(const volatile void*, std::size_t size) {
  if (!measuring.load(std::memory_order_relaxed)) return;
  const std::int64_t now =
      live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
      static_cast<std::int64_t>(size);
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void onRelease(const volatile void* pointer) {
  if (!measuring.load(std::memory_order_relaxed) || pointer == nullptr) return;
  live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer)),
                 std::memory_order_relaxed);
}

void installHooksOnce() {
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(&onAllocate, &onRelease);
    return true;
  }();
  (void)installed;
}

#else

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS"); 0 when absent.
std::int64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

#endif

}  // namespace

PeakMemory::PeakMemory() {
#ifdef VERNALO_PEAK_FROM_ALLOCATOR
  installHooksOnce();
  measuring.store(true);
  start_ = live.load();
  peak.store(start_);
#else
  std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current VmRSS
  start_ = statusBytes("VmRSS");
#endif
}

PeakMemory::~PeakMemory() {
#ifdef VERNALO_PEAK_FROM_ALLOCATOR
  measuring.store(false);
#endif
}

std::int64_t PeakMemory::bytes() const {
#ifdef VERNALO_PEAK_FROM_ALLOCATOR
  const std::int64_t grown = peak.load() - start_;
#else
  const std::int64_t grown = statusBytes("VmHWM") - start_;
#endif
  return grown > 0 ? grown : 0;
}

const char* PeakMemory::source() {
#ifdef VERNALO_PEAK_FROM_ALLOCATOR
  return "allocator";
#else
  return "VmHWM";
#endif
}

}  // namespace vernalo::testing
