#pragma once
// Hands the memory that frame processing freed back to the system, at most once per
// kIntervalSeconds of the clock in force. A frame's work allocates and frees on whichever threads
// run it (the main thread's walk or render, the processing queue's borrowed pool thread, the
// store's), and the C library keeps what was freed in each thread's arena, resident, even while
// the heap in use stays flat: the resident set creeps as the arenas fragment. A release
// (malloc_trim) returns the free pages of every arena; it changes no allocator setting.
//
// The first frame starts the interval; each later frame releases when the last release (or that
// first frame) is at least the interval ago. Nothing is released while no frame is processed, and
// no timer runs.
//
// Threads: one object per processing queue, called only on that queue (not thread-safe). Failure:
// none; a release is advice to the allocator.

#include <functional>
#include <optional>

namespace vernalo {

class VernaloFreedMemoryRelease {
 public:
  using Release = std::function<void()>;

  static constexpr double kIntervalSeconds = 10;

  // `release` empty: the C library's trim of every arena (nothing where there is none).
  explicit VernaloFreedMemoryRelease(Release release = {});

  // After each processed frame: releases when due. Processing queue only.
  void noteFrameProcessed();

 private:
  Release release_;
  std::optional<double> lastRelease_;  // uptime in seconds; none before the first frame
};

}  // namespace vernalo
