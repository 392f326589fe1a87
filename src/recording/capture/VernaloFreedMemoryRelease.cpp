/*
 * Rate-limits a release call by uptime, trimming the C library's heap when the caller supplies no
 * function of its own.
 */
#include "recording/capture/VernaloFreedMemoryRelease.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <utility>

#include "platform/dispatch/Clock.hpp"

namespace vernalo {

namespace {

void trimEveryArena() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

}  // namespace

VernaloFreedMemoryRelease::VernaloFreedMemoryRelease(Release release)
    : release_(release ? std::move(release) : Release(trimEveryArena)) {}

void VernaloFreedMemoryRelease::noteFrameProcessed() {
  const double now = std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
  if (!lastRelease_) lastRelease_ = now;
  if (now - *lastRelease_ < kIntervalSeconds) return;
  // With frames at 0, 4, 10, 19 and 20 s, releases run at 10 and 20.
  lastRelease_ = now;
  release_();
}

}  // namespace vernalo
