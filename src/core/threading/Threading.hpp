#pragma once

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

// The SDK's named queues and its three ways of posting work.
class Threading {
 public:
  Threading() = delete;

  // Serial, "qx.vernalo.queue.initialization", utility; made on first use. The session starts run
  // through it one at a time.
  static platform::DispatchQueue& initQueue();
  // Concurrent, "qx.vernalo.queue.background", utility; made on first use.
  static platform::DispatchQueue& backgroundQueue();

  // Posts `callback` to the main queue. Always asynchronous, also on the main thread: the callback
  // runs after the main-queue work under way has finished, never inside this call.
  static void queueInMainQueue(platform::DispatchBlock callback);
  // Posts `callback` to the global concurrent queue of quality of service utility.
  static void queueInUtilityQueue(platform::DispatchBlock callback);
  // Runs `callback` on initQueue() and returns once it has run. Callbacks from several threads run
  // one after the other in arrival order. Called from a block already running on initQueue() it
  // would wait for itself: refused loudly (see DispatchQueue::sync).
  static void queueInInitQueue(platform::DispatchBlock callback);
};

}  // namespace vernalo
