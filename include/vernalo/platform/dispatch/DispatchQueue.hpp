#pragma once

// Dispatch queues.
//
// - Queues have no threads of their own: every queue of the process, serial or concurrent, draws
//   on one small pool of threads. A queue that gets work goes in line for a pool thread. At most 4
//   of the pool's threads run blocks at once; a pool thread that waits in a known wait (sync onto
//   a queue, semaphore, group or work-item wait) does not count, so a block that waits on another
//   queue never starves the others, up to 64 threads in all. A block that waits by other means
//   (disk, a future, a lock of its own) keeps its thread: such waits must end on their own. Pool
//   threads end after a few seconds without work, the last one too.
// - Every serial queue runs its blocks one at a time and in submission order. A pool thread that
//   takes it runs its blocks and gives the thread back once the queue is empty (or after a turn of
//   a few dozen blocks, so one busy queue cannot hold the others up). `sync` onto a serial queue
//   that no thread holds at the time (idle, or waiting for a pool thread) runs on the calling
//   thread, after the blocks queued before it, which run there too: a sync never waits for a pool
//   thread, so the pool's threads all waiting (on the main thread, say) never stop a sync from the
//   main thread.
// - A concurrent queue runs up to half the cores (2 to 4) of its blocks at once, one more for each
//   of them in a known wait, up to 32 (no block starts behind a barrier). Past that, blocks wait in
//   the queue until one of its blocks ends, so work that waits on another queue must not fill a
//   queue with waiters that only a later block of the same queue could release. `sync` onto a
//   concurrent queue runs the block on the calling thread once it may start (at once on an idle
//   queue; a barrier once the blocks before it have run): a sync never needs a pool thread of its
//   own. When the last reference to a queue goes, what is queued still runs.
// - Work goes to the pool thread that went idle last, so a trickle of work keeps one thread busy
//   and the threads a burst started end by their idle timeout.
// - The main queue is served by the main thread: `MainLoop::run()` on the host's thread, or
//   `MainLoop::startThread()` (tests). `DispatchQueue::main().sync(fn)` runs `fn` inline on the
//   main thread.
// - `sync` onto the queue that runs the caller (directly, or through a chain of sync calls waiting
//   on it) would wait for itself. It is refused loudly: an error line on the system log, then
//   abort() in debug builds (NDEBUG not defined); release builds run the block inline, which is
//   safe because the caller already has the queue to itself. A non-barrier sync onto a concurrent
//   queue from one of its own blocks is allowed (it counts as one more block of the queue).
//
// Tests with a ManualClock: `clock->advance(d)` only posts what fell due. To wait until it has run,
// call `queue->sync([] {})` (on a concurrent queue `queue->syncBarrier([] {})`) on each queue
// concerned; work those blocks post further needs the same again.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "vernalo/Export.hpp"
#include "vernalo/platform/dispatch/Clock.hpp"
#include "vernalo/platform/dispatch/Qos.hpp"

namespace vernalo::platform {

class DispatchWorkItem;
class DispatchQueueServer;

namespace detail {
struct QueueCore;
}

class VERNALO_EXPORT DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  // A new queue. The label is kept exactly (the SDK's labels are part of its behaviour). Blocks
  // still queued keep running after the last reference is dropped.
  static std::shared_ptr<DispatchQueue> create(std::string label,
                                               QueueKind kind = QueueKind::serial,
                                               Qos qos = Qos::unspecified);

  // The main queue, served by the main thread (see MainLoop). Never destroyed.
  static DispatchQueue& main();
  // The process-wide concurrent queue of a quality of service. Never destroyed.
  static DispatchQueue& global(Qos qos = Qos::defaultQos);

  // The queue whose block runs on this thread (the innermost, under nested sync calls); on the
  // main thread outside any block, the main queue; otherwise null (also when that queue object is
  // already gone).
  static std::shared_ptr<DispatchQueue> current();
  // Label of current() ("main" for the main queue); "" outside any queue.
  static std::string currentLabel();
  // True when the calling thread runs a block of this queue (innermost), or this is the main queue
  // and the caller is on the main thread.
  bool isCurrent() const;

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const;
  QueueKind kind() const;
  Qos qos() const;
  bool isMain() const;

  // Queues `block`; returns at once. Any thread.
  void async(DispatchBlock block);
  // Queues a work item; it does nothing when cancelled before it starts.
  void async(std::shared_ptr<DispatchWorkItem> item);
  // Queues `block` after `delay` on the Clock in force (a delay <= 0 queues it when the clock next
  // serves deadlines, i.e. at once for SystemClock, at the next advance() for ManualClock). The
  // returned item may be dropped; cancel() on it before the deadline (or before it starts) means it
  // never runs.
  std::shared_ptr<DispatchWorkItem> asyncAfter(Clock::Duration delay, DispatchBlock block);
  void asyncAfter(Clock::Duration delay, const std::shared_ptr<DispatchWorkItem>& item);

  // Runs `fn` on this queue and waits for it; returns its result (exceptions travel back too).
  // Refused loudly when it would wait for itself (see the top of this file).
  template <class F>
  auto sync(F&& fn) -> std::invoke_result_t<F&>;
  // Concurrent queues: runs alone, after every block queued before it and before any queued after
  // it; a syncBarrier onto an idle concurrent queue (nothing queued or running) runs the block on
  // the calling thread, which waits for it either way. Serial queues: the same as async / sync.
  void asyncBarrier(DispatchBlock block);
  template <class F>
  auto syncBarrier(F&& fn) -> std::invoke_result_t<F&>;

 private:
  friend class MainLoop;
  friend class DispatchQueueServer;
  friend struct detail::QueueCore;
  DispatchQueue(std::string label, QueueKind kind, Qos qos, bool isMain);

  template <class F>
  auto runSync(F&& fn, bool barrier) -> std::invoke_result_t<F&>;
  // Runs `block` on the queue and returns once it has run (or inline, see above).
  void syncBlock(DispatchBlock block, bool barrier);

  std::shared_ptr<detail::QueueCore> core_;
};

// A serial queue run by a loop of its owner's (a network thread's poll loop, say) instead of a
// thread of its own, so work the loop hands to the queue runs without a thread hop. Blocks keep
// every promise of a serial queue: one at a time, in submission order, with isCurrent()/current()
// telling the queue. A block that runs long holds the loop up, as it would hold up the queue.
//
// Only the serving thread calls drain() and stop(); everything else of the queue is for any thread.
// `sync` onto the queue from the serving thread outside its blocks would wait for itself and is
// refused like a sync onto the current queue.
class DispatchQueueServer {
 public:
  // A new served serial queue. `wake` is called, from any thread but the serving one and under the
  // queue's lock (so it must be quick and must not touch the queue), when a block arrives at the
  // empty queue: the loop must call drain() soon.
  DispatchQueueServer(std::string label, Qos qos, std::function<void()> wake);
  // stop().
  ~DispatchQueueServer();
  DispatchQueueServer(const DispatchQueueServer&) = delete;
  DispatchQueueServer& operator=(const DispatchQueueServer&) = delete;

  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  // Runs the queued blocks on the calling thread, in order, until the queue is empty (blocks they
  // queue included). Does nothing after stop(). Never from inside one of the queue's blocks.
  void drain();
  // The loop is done serving: the queue gets a thread of its own, which runs what is still queued
  // and everything queued later. Idempotent; not from inside one of the queue's blocks.
  void stop();

 private:
  std::shared_ptr<DispatchQueue> queue_;
};

template <class F>
inline auto DispatchQueue::runSync(F&& fn, bool barrier) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    syncBlock(
        [&] {
          try {
            fn();
          } catch (...) {
            failure = std::current_exception();
          }
        },
        barrier);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> result;
    syncBlock(
        [&] {
          try {
            result.emplace(fn());
          } catch (...) {
            failure = std::current_exception();
          }
        },
        barrier);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

template <class F>
inline auto DispatchQueue::sync(F&& fn) -> std::invoke_result_t<F&> {
  return runSync(std::forward<F>(fn), false);
}

template <class F>
inline auto DispatchQueue::syncBarrier(F&& fn) -> std::invoke_result_t<F&> {
  return runSync(std::forward<F>(fn), true);
}

}  // namespace vernalo::platform
