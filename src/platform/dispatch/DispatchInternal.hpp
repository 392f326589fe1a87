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
#include "platform/dispatch/IdleStack.hpp"
#include "platform/dispatch/Qos.hpp"
#include "platform/dispatch/SerialPool.hpp"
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

struct Item {
  DispatchBlock block;
  bool barrier = false;
  const Frame* caller = nullptr;
};

struct QueueCore {
  // How long an extra thread of a concurrent queue's pool waits for work before it ends: extra
  // threads are for bursts and for blocked ones, and a burst's threads should not outlive it by
  // much. A pool's last thread stays parked for the life of the queue.
  static constexpr std::chrono::milliseconds kIdleThreadTimeout{1000};

  QueueCore(std::string label, QueueKind kind, Qos qos, bool isMain);

  const std::string label;
  const QueueKind kind;
  const Qos qos;
  const bool isMain;
  const int width;
  // Set before the queue is shared, never changed after.
  std::chrono::milliseconds idleTimeout = kIdleThreadTimeout;
  ThreadStart start;
  std::weak_ptr<DispatchQueue> owner;
  // The threads that run a serial queue's blocks; null for the main queue and concurrent queues.
  std::shared_ptr<SerialPool> pool;

  std::mutex mutex;
  // The main loop waits here for the main queue's blocks.
  std::condition_variable cv;
  // A concurrent queue's idle threads. Work wakes the one that went idle last, so a trickle keeps
  // one thread warm and the extra threads of a burst reach their idle timeout.
  IdleStack waiting;
  std::deque<Item> items;
  int running = 0;
  bool barrierRunning = false;
  int threads = 0;
  int idle = 0;      // threads in their idle wait, the ones picked but not yet running included
  int starting = 0;  // started, not yet looking at the items
  int blocked = 0;
  bool warnedNoLoop = false;
  bool closed = false;  // the DispatchQueue is gone: threads end once the queue has drained
  // A pool-run serial queue is in the pool's line or held by a thread: set when a block arrives at
  // the idle queue, cleared by the thread that finds it empty.
  bool scheduled = false;
  // A pool-run serial queue is held by a thread that runs its blocks now: a pool thread's turn, or
  // a caller of sync that runs the queue itself (runSerialSync). Scheduled and not held: in line.
  bool held = false;
  // Callers of sync waiting for a block of this pool-run serial queue; they wait on `cv` for their
  // block to have run or for the queue to be back in line, which they then take themselves.
  int syncWaiters = 0;
  // A serial queue run by its owner's loop (DispatchQueueServer): no thread of its own while set.
  bool served = false;
  // Called under `mutex` when a block arrives at the empty served queue from another thread.
  std::function<void()> wake;
  // The thread of the serving loop, once it first drained; default-constructed before.
  std::thread::id serverThread;

  // How many blocks may run at once: 1 for a serial queue; for a pool its width plus one for each
  // blocked thread, never more than a fixed bound.
  int allowedThreadsLocked() const;
  // Whether the front item may start now.
  bool canStartFrontLocked() const;
  void enqueue(Item item, const std::shared_ptr<QueueCore>& self);
  // A concurrent queue: wakes the most recently idle thread when the front item may start now.
  // Each thread that starts an item does the same for the next one, so as many threads wake as
  // items may start, and no more.
  void wakeIfStartableLocked();
  // Starts one more thread when queued work could start now and no idle thread is there for it.
  // `taking`: queued items the calling thread goes on to take itself (a pool thread that just
  // finished a block takes the next one), which need no thread of their own. Starts one at a time,
  // as the serial queues' pool does: while a thread is on its way (started, or woken and not yet
  // back from its wait) none; that thread looks again once it has taken an item.
  void spawnIfNeededLocked(const std::shared_ptr<QueueCore>& self, int taking = 0);
  // Runs a block as this queue's, with the frame chain set; exceptions are logged and swallowed.
  // `prepare`: the thread is one of the SDK's (a queue's own thread, the main thread), prepared
  // as they are before its first block; a caller's thread that runs the block itself is not.
  void runItem(DispatchBlock& block, const Frame* caller, bool prepare = true) const;

  static void workerMain(const std::shared_ptr<QueueCore>& self);
  // A pool thread's turn at a serial queue: runs its blocks in order until it is empty (the queue
  // is then idle again) or SerialPool::kTurn blocks ran (it goes back in line).
  static void drainTurn(const std::shared_ptr<QueueCore>& self);
  // sync onto a pool-run serial queue that no loop serves: `block` goes at the end of the queue and
  // the call returns once it has run. While no thread holds the queue (idle, or in the pool's line)
  // the caller takes it and runs its blocks itself, up to and including its own; else it waits
  // until its block ran or the queue is back in line. So a sync onto a serial queue never waits
  // for a pool thread: a pool whose threads all wait (on the main thread, say) cannot leave the
  // caller waiting for ever.
  static void runSerialSync(const std::shared_ptr<QueueCore>& self, DispatchBlock& block);
  // A new serial queue whose blocks run on `pool`.
  static std::shared_ptr<DispatchQueue> makeSerial(std::string label, Qos qos,
                                                   std::shared_ptr<SerialPool> pool);
  // A new concurrent queue whose extra threads end after `idleTimeout` without work, started
  // through `start` (tests).
  static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label, Qos qos,
                                                       std::chrono::milliseconds idleTimeout,
                                                       ThreadStart start = {});

  struct ThreadCounts {
    int threads;  // alive now
    int waiting;  // idle, waiting for work
  };
  // A concurrent queue's threads. Any thread.
  static ThreadCounts threadCounts(const DispatchQueue& queue);
};

const Frame* currentFrame();

// While alive, marks the calling thread as blocked; on a concurrent pool's thread or a serial
// pool's thread this lets the pool start one more thread, so waiting blocks never starve it.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  std::shared_ptr<QueueCore> core_;
  SerialPool* serialPool_;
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
