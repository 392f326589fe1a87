#pragma once
// One process-wide preparation that every thread of the dispatch layer (queue workers and the
// thread serving the main queue) runs before each block it runs. The crash package uses it to give
// each such thread an alternate signal stack, also threads that started before it was installed.
//
// The preparation must be cheap and idempotent per thread (it runs before every block: a
// thread-local check is the expected cost) and must not run blocks or take dispatch locks.

namespace vernalo::platform {

using ThreadPreparation = void (*)();

// Replaces the preparation (nullptr: none). Any thread; threads see it from their next block on.
void setThreadPreparation(ThreadPreparation preparation);

// Runs the preparation in force, if any, on the calling thread. Any thread.
void prepareThread();

}  // namespace vernalo::platform
