#pragma once

// Internals shared by the dispatch sources; not for use outside src/platform/dispatch.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Qos.hpp"
#include "platform/dispatch/QueuePool.hpp"
#include "platform/dispatch/SystemClock.hpp"

namespace vernalo::platform {
class DispatchQueue;
}

namespace vernalo::platform::detail {

struct QueueCore;

// One queue whose block runs on this thread; `parent` is the frame of the thread that waits on it
// in sync() (null for asynchronous work). The chain of frames is every queue the current block
// holds.
struct Frame {
  const QueueCore* core;
  const Frame* parent;
};

// A caller of sync onto a concurrent queue, waiting for its block's turn: the thread that finds the
// block at the front and free to start starts it on the caller's behalf (counts it as running) and
// tells the caller, who runs it itself. Under the queue's mutex.
struct SyncTurn {
  bool started = false;
};

struct Item {
  DispatchBlock block;
  bool barrier = false;
  const Frame* caller = nullptr;
  // Set for a sync caller's block onto a concurrent queue, which runs on the caller (`block`
  // empty).
  SyncTurn* turn = nullptr;
};

struct QueueCore {
  QueueCore(std::string label, QueueKind kind, Qos qos, bool isMain);

  const std::string label;
  const QueueKind kind;
  const Qos qos;
  const bool isMain;
  const int width;
  // Set before the queue is shared, never changed after.
  std::weak_ptr<DispatchQueue> owner;
  // The threads that run the queue's blocks; null for the main queue.
  std::shared_ptr<QueuePool> pool;

  std::mutex mutex;
  // The main loop waits here for the main queue's blocks; callers of sync wait here for their turn
  // at a serial queue (runSerialSync) or a concurrent one (runConcurrentSync).
  std::condition_variable cv;
  std::deque<Item> items;
  int running = 0;
  bool barrierRunning = false;
  // A concurrent queue's running blocks that wait in a known wait: each lets one more block start.
  int blocked = 0;
  bool warnedNoLoop = false;
  // A pool-run serial queue is in the pool's line or held by a thread: set when a block arrives at
  // the idle queue, cleared by the thread that finds it empty. A concurrent queue is in the pool's
  // line: set when a block of it may start, cleared by the thread that takes it from the line.
  bool scheduled = false;
  // A pool-run serial queue is held by a thread that runs its blocks now: a pool thread's turn, or
  // a caller of sync that runs the queue itself (runSerialSync). Scheduled and not held: in line.
  bool held = false;
  // Callers of sync waiting for a block of this pool-run queue; they wait on `cv` for their block
  // to have run (a concurrent queue: to have started) or for the queue to be back in line, which
  // they then take themselves (a concurrent queue: only while its pool is short of threads).
  int syncWaiters = 0;
  // A serial queue run by its owner's loop (DispatchQueueServer): no thread of its own while set.
  bool served = false;
  // Called under `mutex` when a block arrives at the empty served queue from another thread.
  std::function<void()> wake;
  // The thread of the serving loop, once it first drained; default-constructed before.
  std::thread::id serverThread;

  // How many blocks may run at once: 1 for a serial queue; for a concurrent queue its width plus
  // one for each blocked block, never more than a fixed bound.
  int allowedThreadsLocked() const;
  // Whether the front item may start now.
  bool canStartFrontLocked() const;
  void enqueue(Item item, const std::shared_ptr<QueueCore>& self);
  // Puts the queue in its pool's line when it is not there and has work a thread could take now
  // (a serial queue: any block, once per idle-to-busy change; a concurrent queue: a block that may
  // start). The pool starts or wakes a thread for it. A concurrent queue's sync callers whose
  // blocks may start are started first (startSyncTurnsLocked): they need no pool thread.
  void scheduleIfNeededLocked(const std::shared_ptr<QueueCore>& self);
  // A concurrent queue: while the front item is a sync caller's and may start, starts it on the
  // caller's behalf and tells the caller (through `cv`).
  void startSyncTurnsLocked();
  // sync onto a concurrent queue: `block` goes at the end of the queue as a caller's turn; once it
  // may start, the caller runs it itself (so a sync never needs a pool thread of its own) and
  // returns. While it waits and the pool is short of threads (a start was refused), the caller
  // takes the queue from the line whenever it is there and runs its front block itself, under the
  // queue's rules (a barrier alone, after every block before it), so blocks ahead of a sync never
  // wait for a thread the system refuses. The caller counts as waiting meanwhile (BlockingScope),
  // also while it runs blocks, as it would while the queue ran them.
  static void runConcurrentSync(const std::shared_ptr<QueueCore>& self, DispatchBlock& block,
                                bool barrier);
  // Runs a block as this queue's, with the frame chain set; exceptions are logged and swallowed.
  // `prepare`: the thread is one of the SDK's (a queue's own thread, the main thread), prepared
  // as they are before its first block; a caller's thread that runs the block itself is not.
  void runItem(DispatchBlock& block, const Frame* caller, bool prepare = true) const;

  // A concurrent queue just taken out of the pool's line (by a pool thread or a waiting caller of
  // sync): starts the sync callers whose turn came, then runs the front block on the calling thread
  // if it may start, putting the queue back in line at once when the next one may start beside it.
  // `lock` holds `mutex` on entry and exit, and is released while the block runs. False when no
  // block could start.
  static bool runFrontLocked(const std::shared_ptr<QueueCore>& self,
                             std::unique_lock<std::mutex>& lock);
  // Wakes the callers of sync waiting on this queue, so they look again whether they can run it
  // themselves. Any thread, with no queue's mutex held.
  void wakeSyncCallers();
  // A pool thread's turn at a queue it took from the line: drainTurn or concurrentTurn.
  static void runTurn(const std::shared_ptr<QueueCore>& self);
  // A pool thread's turn at a serial queue: runs its blocks in order until it is empty (the queue
  // is then idle again) or QueuePool::kTurn blocks ran (it goes back in line).
  static void drainTurn(const std::shared_ptr<QueueCore>& self);
  // A pool thread's turn at a concurrent queue: takes the front block if it may start (the queue
  // goes back in line at once when the next one may start beside it), runs it, and then goes on
  // with the queue (back in line, taken next by this thread) when its front may start now.
  static void concurrentTurn(const std::shared_ptr<QueueCore>& self);
  // sync onto a pool-run serial queue that no loop serves: `block` goes at the end of the queue and
  // the call returns once it has run. While no thread holds the queue (idle, or in the pool's line)
  // the caller takes it and runs its blocks itself, up to and including its own; else it waits
  // until its block ran or the queue is back in line. So a sync onto a serial queue never waits
  // for a pool thread: a pool whose threads all wait (on the main thread, say) cannot leave the
  // caller waiting for ever.
  static void runSerialSync(const std::shared_ptr<QueueCore>& self, DispatchBlock& block);
  // A new serial queue whose blocks run on `pool`.
  static std::shared_ptr<DispatchQueue> makeSerial(std::string label, Qos qos,
                                                   std::shared_ptr<QueuePool> pool);
  // A new concurrent queue whose blocks run on `pool`.
  static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, Qos qos,
                                                       std::shared_ptr<QueuePool> pool);
  // A new concurrent queue with a pool of its own, as wide as the process's concurrent queues may
  // be, whose threads end after `idleTimeout` without work, started through `start` (tests).
  static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, Qos qos,
                                                       std::chrono::milliseconds idleTimeout,
                                                       ThreadStart start = {});

  struct ThreadCounts {
    int threads;  // alive now
    int waiting;  // idle, waiting for work
  };
  // The threads of the pool a queue runs on. Any thread.
  static ThreadCounts threadCounts(const DispatchQueue& queue);
  // Whether `queue`'s blocks can run (QueuePool::canRun; the main queue and a served queue have
  // their threads). Any thread.
  static bool canRun(const DispatchQueue& queue);
};

const Frame* currentFrame();

// While alive, marks the calling thread as blocked; on a pool thread this lets the pool start one
// more thread, and a concurrent queue whose block the thread runs start one more block, so waiting
// blocks never starve them.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  std::shared_ptr<QueueCore> core_;
  QueuePool* serialPool_;
};

// A programming error that would otherwise deadlock or corrupt state: logs a fault and aborts in
// debug builds; returns in release builds so the caller can take its safe fallback.
void refuseLoudly(std::string_view what);
void logError(std::string_view what);

// Waits on `owner->cv` (with `lock` holding `owner->mutex`) until `pred()` holds or `timeout`
// passes on the Clock in force. Returns pred(). The owner must be kept by a shared_ptr.
template <class State, class Pred>
bool waitFor(const std::shared_ptr<State>& owner, std::unique_lock<std::mutex>& lock,
             Clock::Duration timeout, Pred pred) {
  if (pred()) return true;
  if (timeout <= Clock::Duration::zero()) return false;  // a poll: no clock involved
  std::shared_ptr<Clock> clock = Clock::shared();
  if (dynamic_cast<SystemClock*>(clock.get()) != nullptr) {
    return owner->cv.wait_for(lock, timeout, pred);
  }
  auto expired = std::make_shared<bool>(false);
  std::weak_ptr<State> weak = owner;
  lock.unlock();
  Clock::TimerId id = clock->scheduleAfter(timeout, [weak, expired] {
    if (auto state = weak.lock()) {
      std::lock_guard guard(state->mutex);
      *expired = true;
      state->cv.notify_all();
    }
  });
  lock.lock();
  owner->cv.wait(lock, [&] { return *expired || pred(); });
  bool done = pred();
  lock.unlock();
  clock->cancel(id);
  lock.lock();
  return done;
}

}  // namespace vernalo::platform::detail
