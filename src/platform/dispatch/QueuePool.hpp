#pragma once

// The threads that run the process's queues; not for use outside src/platform/dispatch.
//
// A queue has no thread of its own: when a block arrives at it while it is idle, the queue is put
// in line for the pool, and a pool thread takes it (QueueCore::runTurn). A serial queue is then
// borrowed: the thread runs its blocks one at a time in submission order and gives it back once it
// is empty. A serial queue is in line or held by one pool thread at most, so two of its blocks
// never run at once. A queue with a steady stream of work gives its thread back after a turn of
// kTurn blocks and goes to the end of the line, so one busy queue cannot keep the others waiting.
// A concurrent queue is in line while a block of it may start (its width, its barriers): a thread
// takes one block, puts the queue back in line when the next may start beside it, runs the block,
// and goes on with the queue's next block when it may start. So every queue of the process draws
// on the same few threads, and a burst spread over many queues starts no more threads than one
// queue's burst would.
//
// Threads: the pool starts a thread when a queue is in line and no pool thread is free, until
// `width` threads run blocks. A thread that waits in a known wait (sync onto a queue, a semaphore,
// a group or a work item: BlockingScope) does not count against `width`, so blocks that wait on
// other queues never starve them; the pool never has more than `maxThreads` threads in all, past
// which queues wait in line. A block that waits by other means (disk, a future, a lock of its own)
// keeps its thread counted: such waits must end on their own, or `width` of them at once would
// stop every queue. A thread with nothing to do for `idleTimeout` ends, the last one too: an idle
// process keeps no pool thread.
//
// No thread is needed for a sync: a caller of sync onto a serial queue that no thread holds takes
// the queue out of the line (withdraw) and runs it itself (QueueCore::runSerialSync). With every
// pool thread waiting, say on the main thread, the main thread's own sync onto a serial queue
// still runs, so the waits end; `maxThreads` stays a hard ceiling. Only asynchronous work waits in
// line for a thread.
//
// Wake order: a queue that comes in line wakes the thread that went idle last (IdleStack), so a
// trickle of work keeps one thread warm and the threads a burst started reach `idleTimeout` and
// end.
//
// Starts one at a time: while a thread is on its way to the line (started, woken and not yet back
// from its wait, or coming back from a queue whose turn ended) the pool starts no other; that
// thread, once it takes a queue, starts one more if the line still holds more queues than idle
// threads. Meanwhile a running thread that ends its block takes the next queue itself, so a queue
// that one block hands to another (or that comes in line while the machine is too busy to run a
// woken thread at once) needs no thread of its own. Every queue in line thus has a thread on its
// way to the line, or coming back to it once its turn ends, unless `width` or `maxThreads` is
// reached, in which case a running thread takes it once its turn ends.
//
// Threads refused: where the system makes no more threads (a pids limit, RLIMIT_NPROC) the pool
// goes on with the threads it has. Once a start was refused the pool is short of threads, and its
// last thread stays past its idle timeout, so what comes later still has a thread to run on; the
// next start that succeeds ends the shortage. A pool with no thread at all that cannot start one
// runs nothing: its queues ask canRun() before they take work that must be answered, and each
// later schedule tries again to start a thread, so a limit that lifts lets the line run. A caller
// of sync onto a concurrent queue in line waits for a thread only while the pool is not short:
// short, it takes the queue out of the line (withdrawWhenShort) and runs the blocks ahead of its
// own itself, as a sync onto a serial queue always does. So pool threads that all wait in such
// syncs never wait for a thread the system refuses. A pool thread that begins a known wait while
// short, with queues in line, wakes their sync callers, which may have begun waiting before the
// refusal (QueueCore::wakeSyncCallers).
//
// Lock order: a queue's mutex before the pool's (schedule() and requeue() are called under the
// queue's).

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/IdleStack.hpp"

namespace vernalo::platform::detail {

struct QueueCore;

// Starts a thread that runs `body`; throws std::system_error when no thread can be started. Empty:
// a detached std::thread. Tests hold a started thread back to see what the pool does meanwhile.
using ThreadStart = std::function<void(std::function<void()> body)>;

// Starts `body` on a thread through `start`. Throws std::system_error as `start` does.
void startThread(const ThreadStart& start, std::function<void()> body);

class QueuePool : public std::enable_shared_from_this<QueuePool> {
 public:
  // Blocks one queue runs before it gives its thread to the next queue in line.
  static constexpr int kTurn = 64;

  struct Limits {
    int width;
    int maxThreads;
    std::chrono::milliseconds idleTimeout;
    ThreadStart start = {};
  };

  struct Counts {
    int threads;      // alive now
    int peakThreads;  // the most alive at once since the pool was made
    int blocked;      // in a known wait now
    int waiting;      // idle, waiting for a queue to come in line
  };

  // A pool of its own (tests); the queues made on it keep it alive.
  static std::shared_ptr<QueuePool> make(Limits limits);
  // The process's pool, which every queue of DispatchQueue::create and the global queues use.
  // Never destroyed.
  static const std::shared_ptr<QueuePool>& shared();

  // Puts `core` in line. Called with `core->mutex` held, when the queue is not in line (the caller
  // keeps a flag): a serial queue once per idle-to-busy change, then the pool's until its blocks
  // have run; a concurrent queue whenever a block of it may start.
  void schedule(std::shared_ptr<QueueCore> core);
  // Puts `core` back at the end of the line after a turn, from the pool thread that ran the turn
  // with `core->mutex` held; that thread takes the front of the line next, so no other is woken.
  // A turn ends with either this or turnEnded(), once.
  void requeue(std::shared_ptr<QueueCore> core);
  // Takes `core` out of the line for a caller of sync that runs it itself (with `core->mutex`
  // held); false when it is not in line (a pool thread has just taken it). Any thread.
  bool withdraw(const QueueCore* core);
  // As withdraw, only while the pool is short of threads (a start was refused since the last one
  // that succeeded); false otherwise or when `core` is not in line. Any thread.
  bool withdrawWhenShort(const QueueCore* core);
  // The calling pool thread has ended its turn at a queue (with that queue's mutex held) and comes
  // back to the line next. Any pool thread of this pool.
  void turnEnded();
  // The calling pool thread starts or ends a known wait. Any pool thread of this pool;
  // blockingBegan with no queue's mutex held (it may take the mutexes of the queues in line, one at
  // a time).
  void blockingBegan();
  void blockingEnded();

  Counts counts() const;
  // Whether the pool's queues can run blocks now: a thread is alive, or one starts now. False when
  // the system refuses the pool its only thread (logged). Any thread; with a queue's mutex held or
  // none.
  bool canRun();

  // The pool the calling thread belongs to; null off the pool.
  static QueuePool* current();

  explicit QueuePool(Limits limits);

 private:
  // `taking`: queues in line the calling pool thread goes on to take itself.
  void spawnIfNeededLocked(int taking = 0);
  // Starts one more thread, counted before it runs; false when the system refuses it (logged at
  // the first refusal of a shortage, which it begins).
  bool startWorkerLocked();
  void workerMain();
  bool withdrawLocked(const QueueCore* core);

  const Limits limits_;
  mutable std::mutex mutex_;
  IdleStack waiting_;
  std::deque<std::shared_ptr<QueueCore>> ready_;
  int threads_ = 0;
  int idle_ = 0;       // threads in their idle wait, the ones picked but not yet running included
  int starting_ = 0;   // started, not yet at the line
  int returning_ = 0;  // their turn at a queue ended, not yet back at the line
  int blocked_ = 0;
  int peak_ = 0;
  // A thread start was refused and none succeeded since: the last thread does not end when idle.
  bool shortOfThreads_ = false;
};

}  // namespace vernalo::platform::detail
