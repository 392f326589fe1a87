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
// The signal stays the package's: a request is only ever sent while the package's own handler is
// the signal's disposition, checked right before each request (requestSignal()). A host that took
// the reserved signal after the install (its own handler, SIG_IGN or SIG_DFL) keeps it untouched
// and its handler is never run by a capture: the requests go by another real-time signal that is
// free at the crash, which the package takes for the rest of the process; with none free the
// threads are listed by name, without frames ("answered" false). What remains is the instant
// between a check and the delivery of the requests sent by then (a thread takes a signal when it
// next runs): a host that installs its handler exactly then receives those, and no later one.
//
// Everything here is async-signal-safe: the slots are mapped at install, the handlers allocate
// nothing, take no lock and use only system calls and the libunwind stepping the crash handler
// already uses. Frames are instruction addresses; the report writer turns them into module +
// offset.

#include <signal.h>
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

  // Maps the slots, reserves the answering signal and loads the unwinder. Once per process, at
  // install (later calls answer the first outcome). False when the slots cannot be mapped; without
  // a free signal (or without the unwinder) it still answers true and other threads are listed
  // with no frames (a capture looks for a free signal again). The signal's handler stays for the
  // life of the process (it does nothing outside a crash), so a disposition never changes under a
  // running capture.
  //
  // The reserved signal is the highest free one from SIGRTMAX down to SIGRTMIN. Free: its
  // disposition is the default (no handler, not ignored) and the calling thread does not block it.
  // The real-time signals glibc's threads library keeps for itself lie below SIGRTMIN and are never
  // considered; libraries that take one of the others (timers, asynchronous I/O) usually count up
  // from SIGRTMIN. A library that waits for a signal (sigwaitinfo, a signalfd) leaves its
  // disposition at the default, which ends the process, so it must block that signal in every
  // thread: a signal the calling thread leaves open is waited for by no one.
  static bool prepare();
  // The reserved signal, 0 when none was ever free: the one the handler was last installed on,
  // which the host may have taken since (requestSignal() checks). Any thread.
  static int answeringSignal();
  // The signal to ask a thread for its stack with now, 0 when there is none: the reserved one
  // while the package's handler is still its disposition (SA_SIGINFO, not one-shot, ours; a host's
  // handler that calls ours is not ours); else the highest signal free at this moment (as for
  // prepare(), judged by `blocked`: the crashed thread's mask before the crash), on which the
  // handler is installed and which is the reserved one from then on. Async-signal-safe (sigaction
  // only); one caller at a time: the capture that owns the crash, or a test. 0 before prepare().
  static int requestSignal(const sigset_t& blocked);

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
