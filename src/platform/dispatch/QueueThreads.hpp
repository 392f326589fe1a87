#pragma once

// Whether the dispatch layer has the threads it runs work on, for the callers that answer work
// they cannot hand on (an event's callback, a start's completion) rather than queue it for ever.

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

// Whether work queued on `queue` and deadlines of the clock in force can run now: its pool has a
// thread or starts one, and the system clock's scheduler thread runs or starts (a main or served
// queue, and a manual clock, need none). False when the system refuses a thread (a pids limit,
// RLIMIT_NPROC): logged once per shortage. A pool that was refused a thread keeps its last one,
// and the clock's thread lives as long as the clock. Any thread; takes the queue's, the pool's and
// the clock's locks, one at a time.
bool canRunQueuedWork(const DispatchQueue& queue);

}  // namespace vernalo::platform
