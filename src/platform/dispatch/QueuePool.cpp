#include "platform/dispatch/QueuePool.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/ThreadQueueLabel.hpp"

namespace vernalo::platform::detail {

namespace {

// How long a pool thread waits for a queue before it ends.
constexpr auto kIdleThreadTimeout = std::chrono::seconds(2);
// Bound of the threads in all, the ones in known waits included. Past it, queues wait in line.
constexpr int kMaxThreads = 64;

thread_local QueuePool* tlsQueuePool = nullptr;

// Threads running blocks at once, every queue's together. The SDK shares the machine with its host,
// whose own threads do the host's work: half of 8 cores. Not fewer on a smaller machine: a few
// blocks that wait on the disk would then hold up every queue of the process.
constexpr int kWidth = 4;

}  // namespace

QueuePool::QueuePool(Limits limits) : limits_(std::move(limits)) {}

std::shared_ptr<QueuePool> QueuePool::make(Limits limits) {
  return std::make_shared<QueuePool>(std::move(limits));
}

const std::shared_ptr<QueuePool>& QueuePool::shared() {
  // Never destroyed: queues run blocks during static destruction.
  static const auto* const pool =
      new std::shared_ptr<QueuePool>(make({kWidth, kMaxThreads, kIdleThreadTimeout}));
  return *pool;
}

QueuePool* QueuePool::current() { return tlsQueuePool; }

void QueuePool::schedule(std::shared_ptr<QueueCore> core) {
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(core));
  spawnIfNeededLocked();
  waiting_.wakeTop();
}

void QueuePool::requeue(std::shared_ptr<QueueCore> core) {
  std::lock_guard lock(mutex_);
  ready_.push_back(std::move(core));
  spawnIfNeededLocked(1);
  ++returning_;
}

bool QueuePool::withdraw(const QueueCore* core) {
  std::lock_guard lock(mutex_);
  return withdrawLocked(core);
}

bool QueuePool::withdrawWhenShort(const QueueCore* core) {
  std::lock_guard lock(mutex_);
  return shortOfThreads_ && withdrawLocked(core);
}

bool QueuePool::withdrawLocked(const QueueCore* core) {
  const auto found = std::find_if(ready_.begin(), ready_.end(),
                                  [core](const auto& queued) { return queued.get() == core; });
  if (found == ready_.end()) return false;
  // Not the last reference: the caller's queue holds the core.
  ready_.erase(found);
  return true;
}

void QueuePool::turnEnded() {
  std::lock_guard lock(mutex_);
  ++returning_;
}

void QueuePool::blockingBegan() {
  std::vector<std::shared_ptr<QueueCore>> unserved;
  {
    std::lock_guard lock(mutex_);
    ++blocked_;
    spawnIfNeededLocked();
    // Short, with queues in line that no idle thread takes: this thread may have been the last
    // to run them. Their sync callers that wait for a thread run them instead.
    if (shortOfThreads_ && static_cast<int>(ready_.size()) > idle_) {
      unserved.assign(ready_.begin(), ready_.end());
    }
  }
  for (const auto& core : unserved) core->wakeSyncCallers();
}

void QueuePool::blockingEnded() {
  std::lock_guard lock(mutex_);
  --blocked_;
}

QueuePool::Counts QueuePool::counts() const {
  std::lock_guard lock(mutex_);
  return {threads_, peak_, blocked_, waiting_.size()};
}

void startThread(const ThreadStart& start, std::function<void()> body) {
  if (start) {
    start(std::move(body));
    return;
  }
  std::thread(std::move(body)).detach();
}

bool QueuePool::canRun() {
  std::lock_guard lock(mutex_);
  return threads_ > 0 || startWorkerLocked();
}

void QueuePool::spawnIfNeededLocked(int taking) {
  if (static_cast<int>(ready_.size()) <= idle_ + taking) return;
  if (threads_ - blocked_ >= limits_.width || threads_ >= limits_.maxThreads) return;
  // The thread on its way looks at the line again when it gets there.
  if (starting_ > 0 || returning_ > 0 || waiting_.onTheirWay() > 0) return;
  // Refused: the queues in line wait for the threads the pool has, or (with none) for the next
  // schedule, which tries again.
  (void)startWorkerLocked();
}

bool QueuePool::startWorkerLocked() {
  ++threads_;
  ++starting_;
  try {
    startThread(limits_.start, [self = shared_from_this()] { self->workerMain(); });
  } catch (const std::system_error& error) {
    --threads_;
    --starting_;
    if (!shortOfThreads_) {
      logError(std::string("no thread for the dispatch queues (") + error.what() + "); " +
               std::to_string(threads_) + " of the pool's threads run them");
    }
    shortOfThreads_ = true;
    return false;
  }
  shortOfThreads_ = false;
  peak_ = std::max(peak_, threads_);
  return true;
}

void QueuePool::workerMain() {
  tlsQueuePool = this;
  std::string named;  // the label the thread's name was last taken from
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    if (!ready_.empty()) {
      std::shared_ptr<QueueCore> core = std::move(ready_.front());
      ready_.pop_front();
      // At the line: what it holds beyond this queue may need one more thread.
      spawnIfNeededLocked();
      lock.unlock();
      if (core->label != named) {
        // Linux keeps 15 characters; the end of a dotted label is the telling part.
        named = core->label;
        const std::string name = named.size() > 15 ? named.substr(named.size() - 15) : named;
        pthread_setname_np(pthread_self(), name.c_str());
      }
      noteThreadQueueLabel(core->label);
      QueueCore::runTurn(core);
      noteThreadQueueLabel({});
      core.reset();  // may be the last reference: the queue goes outside the pool's lock
      lock.lock();
      --returning_;
      continue;
    }
    ++idle_;
    const bool picked = waiting_.wait(lock, limits_.idleTimeout);
    --idle_;
    // Not picked for the whole timeout: the pool has more threads than its work needs. Short of
    // threads, the last one stays: another might not be had when work comes.
    if (!picked && ready_.empty() && !(shortOfThreads_ && threads_ == 1)) break;
  }
  --threads_;
  lock.unlock();
  tlsQueuePool = nullptr;
}

}  // namespace vernalo::platform::detail
