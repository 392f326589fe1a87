#pragma once
// The label of the dispatch queue a thread serves, kept by the thread itself so that a signal
// handler running on that thread can read it: the crash package lists every thread of a crashed
// process with the label of the queue it serves.
//
// A thread that serves one queue for its whole life (the thread of the main loop, a queue's own
// serving loop) notes the label once, when it starts serving; a thread of the queues' shared pool
// notes the label of the queue it runs while it holds it, and clears it when it gives it back.
// The records sit in one fixed table of the library's own (not in thread-local storage, whose first
// access on a thread of a library loaded with dlopen may allocate), found by the thread's id, so
// reading one allocates nothing and takes no lock. A thread gives its record back when it ends.
// The table holds kMaxLabelledThreads records; a thread that finds none free serves its queues
// unlabelled.

#include <cstddef>
#include <string_view>

namespace vernalo::platform {

// Longer labels keep their first kMaxThreadQueueLabelBytes bytes.
inline constexpr std::size_t kMaxThreadQueueLabelBytes = 95;
// Threads that can hold a label at once.
inline constexpr std::size_t kMaxLabelledThreads = 256;

// Marks the calling thread as serving the queue labelled `label`. Calling thread only.
void noteThreadQueueLabel(std::string_view label);

// The label the calling thread noted; empty when it serves no queue. Async-signal-safe: usable in
// a signal handler running on the calling thread (it looks the thread's record up by its id).
std::string_view threadQueueLabel();

// threadQueueLabel() for code outside a signal handler, such as a queue served in place for a
// while: read through the thread's own hold of its record, with no system call and no search.
// Calling thread only.
std::string_view ownThreadQueueLabel();

}  // namespace vernalo::platform
