#pragma once
// State of the calling thread kept on the heap and reached through one pointer of thread-local
// storage. The library's thread-local storage stays a few hundred bytes: a host (or a language
// binding) that loads it with dlopen gets it from the C library's spare room, whereas state of a
// few kilobytes per thread (a random engine is 2.5 KB) would not fit there.
//
//   struct Block { ... };                  // a type of the caller's own, in an unnamed namespace
//   Block& block = threadState<Block>();   // made on the thread's first call
//
// Each type has one state per thread, made (value-initialised) on the thread's first call and
// destroyed when the thread ends. Calling thread only; not async-signal-safe (the first call
// allocates).

#include <memory>
#include <random>

namespace vernalo::platform {

template <typename T>
T& threadState() {
  thread_local std::unique_ptr<T> state;
  if (!state) state = std::make_unique<T>();
  return *state;
}

// The calling thread's random engine, seeded from the system's random device on its first use.
// For jitter and event identifiers, never for secrets (those come from Uuid's cryptographic
// source). Calling thread only.
std::mt19937_64& threadRandomEngine();

}  // namespace vernalo::platform
