#pragma once
// Every thread of the process at a crash, each with its kernel name, the label of the dispatch
// queue it serves and its stack, taken from inside the crashed thread's signal handler.
//
// How: the crashed thread first lists the process's threads (/proc/self/task), reading each one's
// name from the kernel (/proc/self/task/<tid>/comm) as it lists it, and asks each other thread, by
// a real-time signal reserved at install, to unwind itself into a slot prepared in advance; then
// it unwinds itself while they answer. Listing comes first because the other threads go on
// running: a thread may end or rename itself at any moment (an idle pool worker ends on its own
// clock, a worker takes its next queue's name), and the crashed thread's own walk takes
// milliseconds on a deep stack. It waits for their answers within kWaitMilliseconds in all; a
// thread that does not answer in time (it blocks the signal, is stuck, or ended since it was
// listed) is listed with no frames. Each answering thread copies its own queue label
// (ThreadQueueLabel).
//
// Everything here is async-signal-safe: the slots are mapped at install, the handlers allocate
// nothing, take no lock and use only system calls and the libunwind stepping the crash handler
// already uses. Frames are instruction addresses; the report writer turns them into module +
// offset.

#include <sys/types.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/dispatch/ThreadQueueLabel.hpp"

namespace vernalo::platform {

class ThreadSnapshot {
 public:
  static constexpr int kMaxThreads = 256;
  static constexpr int kMaxFrames = 128;         // of each other thread
  static constexpr int kMaxCrashedFrames = 512;  // of the crashed thread
  // Long enough for a thread of a heavily loaded machine to be scheduled and walk its stack; only a
  // thread that never answers makes the crash take this long.
  static constexpr long kWaitMilliseconds = 1000;

  struct Thread {
    pid_t tid = 0;
    bool crashed = false;
    // frames[0] is the instruction the thread was stopped at, not a return address.
    bool interrupted = false;
    bool answered = false;  // the thread unwound itself in time; its frames count only then
    bool gone = false;      // it ended between the listing and the request: no frames
    char name[16] = {};
    std::size_t nameLength = 0;
    char label[kMaxThreadQueueLabelBytes] = {};
    std::size_t labelLength = 0;
    int frameCount = 0;
    std::uintptr_t* frames = nullptr;
    // Internal: 0 free, 1 asked, 2 answering, 3 answered.
    std::atomic<int> state{0};
  };

  struct Listing {
    int count = 0;
    int unlisted = 0;  // threads past kMaxThreads
    Thread threads[kMaxThreads];
  };

  // Maps the slots and reserves the answering signal: the highest real-time signal nobody handles
  // yet, and loads the unwinder. Once per process, at install (later calls answer the first
  // outcome). False when the slots cannot be mapped; without a free signal (or without the
  // unwinder) it still answers true and other threads are listed with no frames. The signal's
  // handler stays for the life of the process (it does nothing outside a crash), so a disposition
  // never changes under a running capture.
  static bool prepare();
  // The reserved signal, 0 when none.
  static int answeringSignal();

  // In the crash handler (or the terminate handler), on the crashed thread: takes the listing.
  // `context` is the signal's context, null to start from the caller. Once per process: the
  // capture that owns the crash calls it. Null when prepare() never succeeded.
  static const Listing* take(ucontext_t* context);

  // The calling thread's stack into `out` (at most `capacity` addresses): from `context` when
  // given (a signal's), else from the caller of this function. Async-signal-safe: none (0) until
  // the unwinder was loaded (crash capture's install loads it), never loading it here.
  static int unwind(ucontext_t* context, std::uintptr_t* out, int capacity);
};

}  // namespace vernalo::platform
