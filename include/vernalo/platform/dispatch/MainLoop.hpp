#pragma once

#include "vernalo/Export.hpp"

namespace vernalo::platform {

// The main thread and its loop, which serves DispatchQueue::main().
//
// A host calls run() on its own main thread; tests (and hosts without a loop of their own) call
// startThread() once, which starts a dedicated main thread. Until one of them runs, blocks queued
// on the main queue wait, and the process's initial thread counts as the main thread. A warning is
// logged once when blocks are queued before any loop has run (a host that forgot its loop); after
// a stop() they wait silently, as a host stopping its loop to exit is no fault.
class VERNALO_EXPORT MainLoop {
 public:
  // Serves the main queue on the calling thread, which becomes the main thread, until stop().
  // Blocks queued before run() run first. Refused (returns at once, error logged) when a loop
  // already runs; returns at once when a stop() is pending (see stop()).
  static void run();
  // Starts a dedicated main thread running run(); does nothing when a loop already runs. Returns
  // once that thread is the main thread (or has declined: another loop won, or a stop() was
  // pending). Any thread.
  static void startThread();
  // Asks the running loop to return once the block under way has finished; with startThread(), also
  // waits for that thread to end (unless called on it). Blocks still queued stay for the next
  // run(). A stop() while no loop runs is never lost: it is kept, and the next run() takes it and
  // returns at once, serving nothing (so a stop() racing a start always wins). Any thread.
  static void stop();
  // True on the thread running the loop; with no loop running, true on the process's initial
  // thread.
  static bool isMainThread();
  static bool isRunning();
  // True once any loop has begun serving in this process (it may have stopped since).
  static bool hasEverRun();

 private:
  // run()'s body; `dedicated`: on the thread startThread() made, which it announces once settled.
  static void serve(bool dedicated);
};

}  // namespace vernalo::platform
