#include "platform/dispatch/DispatchQueue.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchWorkItem.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/dispatch/QueueThreads.hpp"
#include "platform/dispatch/ThreadPreparation.hpp"
#include "platform/dispatch/ThreadQueueLabel.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

namespace {

// The most blocks one concurrent queue ever runs at once, blocked ones included. Past it, work
// waits in the queue: a burst of blocks that each wait on something slow must not become a burst
// of threads, nor take every thread of the pool the other queues share.
constexpr int kMaxRunning = 32;
constexpr const char* kMainQueueLabel = "main";
constexpr const char* kLogSubsystem = "vernalo.platform";
constexpr const char* kLogCategory = "dispatch";

thread_local const detail::Frame* tlsFrame = nullptr;
// The concurrent queue whose block this pool thread runs now, if any.
thread_local std::shared_ptr<detail::QueueCore> tlsConcurrent;

// Half the cores, 2 to 4: the SDK shares the machine with its host.
int concurrentWidth() {
  unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hardware / 2, 2U, 4U));
}

// A pool of its own for a concurrent queue of the tests: as wide as one queue may run, and as
// bounded.
constexpr int kOwnPoolMaxThreads = kMaxRunning;

class FrameScope {
 public:
  FrameScope(const detail::QueueCore* core, const detail::Frame* parent)
      : frame_{core, parent}, saved_(tlsFrame) {
    tlsFrame = &frame_;
  }
  ~FrameScope() { tlsFrame = saved_; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  detail::Frame frame_;
  const detail::Frame* saved_;
};

}  // namespace

const char* qosName(Qos qos) {
  switch (qos) {
    case Qos::background:
      return "background";
    case Qos::utility:
      return "utility";
    case Qos::defaultQos:
      return "default";
    case Qos::userInitiated:
      return "user-initiated";
    case Qos::userInteractive:
      return "user-interactive";
    case Qos::unspecified:
      return "unspecified";
  }
  return "unspecified";
}

namespace detail {

void logError(std::string_view what) {
  Logger(kLogSubsystem, kLogCategory).log(LogType::error, std::string(what));
}

void refuseLoudly(std::string_view what) {
  Logger(kLogSubsystem, kLogCategory).log(LogType::fault, std::string(what));
#ifndef NDEBUG
  std::fprintf(stderr, "fatal dispatch misuse: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
#endif
}

const Frame* currentFrame() { return tlsFrame; }

QueueCore::QueueCore(std::string label, QueueKind kind, Qos qos, bool isMain)
    : label(std::move(label)),
      kind(kind),
      qos(qos),
      isMain(isMain),
      width(kind == QueueKind::serial ? 1 : concurrentWidth()) {}

std::shared_ptr<DispatchQueue> QueueCore::makeSerial(std::string label, Qos qos,
                                                     std::shared_ptr<QueuePool> pool) {
  std::shared_ptr<DispatchQueue> queue(
      new DispatchQueue(std::move(label), QueueKind::serial, qos, false));
  queue->core_->pool = std::move(pool);
  queue->core_->owner = queue;
  return queue;
}

std::shared_ptr<DispatchQueue> QueueCore::makeConcurrent(std::string label, Qos qos,
                                                         std::shared_ptr<QueuePool> pool) {
  std::shared_ptr<DispatchQueue> queue(
      new DispatchQueue(std::move(label), QueueKind::concurrent, qos, false));
  queue->core_->pool = std::move(pool);
  queue->core_->owner = queue;
  return queue;
}

std::shared_ptr<DispatchQueue> QueueCore::makeConcurrent(std::string label, Qos qos,
                                                         std::chrono::milliseconds idleTimeout,
                                                         ThreadStart start) {
  return makeConcurrent(
      std::move(label), qos,
      QueuePool::make({concurrentWidth(), kOwnPoolMaxThreads, idleTimeout, std::move(start)}));
}

QueueCore::ThreadCounts QueueCore::threadCounts(const DispatchQueue& queue) {
  const QueuePool::Counts counts = queue.core_->pool->counts();
  return {counts.threads, counts.waiting};
}

bool QueueCore::canRun(const DispatchQueue& queue) {
  QueueCore& core = *queue.core_;
  {
    std::lock_guard lock(core.mutex);
    if (core.isMain || core.served || !core.pool) return true;
  }
  return core.pool->canRun();
}

int QueueCore::allowedThreadsLocked() const {
  if (kind == QueueKind::serial) return 1;
  return std::min(width + blocked, std::max(width, kMaxRunning));
}

bool QueueCore::canStartFrontLocked() const {
  if (items.empty() || barrierRunning) return false;
  if (items.front().barrier) return running == 0;
  return running < allowedThreadsLocked();
}

void QueueCore::scheduleIfNeededLocked(const std::shared_ptr<QueueCore>& self) {
  if (isMain || served || !pool) return;
  if (kind == QueueKind::concurrent) startSyncTurnsLocked();
  if (scheduled) return;
  if (kind == QueueKind::serial ? items.empty() : !canStartFrontLocked()) return;
  scheduled = true;
  pool->schedule(self);
  // In line: a caller of sync may take it, should the pool have no thread for it.
  if (kind == QueueKind::concurrent && syncWaiters > 0) cv.notify_all();
}

void QueueCore::wakeSyncCallers() {
  std::lock_guard lock(mutex);
  if (syncWaiters > 0) cv.notify_all();
}

void QueueCore::startSyncTurnsLocked() {
  bool started = false;
  while (!items.empty() && items.front().turn != nullptr && canStartFrontLocked()) {
    if (items.front().barrier) {
      barrierRunning = true;
    } else {
      ++running;
    }
    items.front().turn->started = true;
    items.pop_front();
    started = true;
  }
  if (started) cv.notify_all();
}

void QueueCore::runConcurrentSync(const std::shared_ptr<QueueCore>& self, DispatchBlock& block,
                                  bool barrier) {
  BlockingScope waiting;
  SyncTurn turn;
  std::unique_lock lock(self->mutex);
  self->items.push_back(Item{{}, barrier, tlsFrame, &turn});
  self->scheduleIfNeededLocked(self);
  ++self->syncWaiters;
  while (!turn.started) {
    // No thread may come for the blocks ahead: this caller runs them, one at a time.
    if (self->scheduled && self->pool->withdrawWhenShort(self.get())) {
      const std::string outer(ownThreadQueueLabel());
      noteThreadQueueLabel(self->label);
      runFrontLocked(self, lock);
      noteThreadQueueLabel(outer);
      self->scheduleIfNeededLocked(self);
      continue;
    }
    self->cv.wait(lock);
  }
  --self->syncWaiters;
  lock.unlock();
  self->runItem(block, tlsFrame, false);
  lock.lock();
  if (barrier) {
    self->barrierRunning = false;
  } else {
    --self->running;
  }
  self->scheduleIfNeededLocked(self);
}

void QueueCore::enqueue(Item item, const std::shared_ptr<QueueCore>& self) {
  std::unique_lock lock(mutex);
  items.push_back(std::move(item));
  if (isMain) {
    bool warn = !MainLoop::isRunning() && !MainLoop::hasEverRun() && !warnedNoLoop;
    warnedNoLoop = warnedNoLoop || warn;
    cv.notify_all();  // under the lock, as below
    lock.unlock();
    if (warn) {
      logError(
          "work queued on the main queue while no MainLoop runs; it waits for MainLoop::run()");
    }
    return;
  }
  if (served) {
    // The loop drains until the queue is empty, so only the first block of a batch needs to wake
    // it; the loop's own thread is about to drain anyway.
    if (items.size() == 1 && wake && std::this_thread::get_id() != serverThread) wake();
    return;
  }
  // The pool thread that takes the queue runs what it holds.
  scheduleIfNeededLocked(self);
}

void QueueCore::runItem(DispatchBlock& block, const Frame* caller, bool prepare) const {
  if (prepare) prepareThread();
  FrameScope scope(this, caller);
  try {
    block();
  } catch (const std::exception& error) {
    logError("uncaught exception in a block on queue \"" + label + "\": " + error.what());
  } catch (...) {
    logError("uncaught exception in a block on queue \"" + label + "\"");
  }
}

void QueueCore::runTurn(const std::shared_ptr<QueueCore>& self) {
  if (self->kind == QueueKind::serial) {
    drainTurn(self);
  } else {
    concurrentTurn(self);
  }
}

void QueueCore::concurrentTurn(const std::shared_ptr<QueueCore>& self) {
  std::unique_lock lock(self->mutex);
  if (!runFrontLocked(self, lock)) {
    // What made it startable has gone meanwhile (a caller's barrier runs, say).
    self->pool->turnEnded();
    return;
  }
  if (!self->scheduled && self->canStartFrontLocked()) {
    // This thread goes on with the front block itself; another thread is woken for more only
    // once it has taken it.
    self->scheduled = true;
    self->pool->requeue(self);
    return;
  }
  self->pool->turnEnded();
}

bool QueueCore::runFrontLocked(const std::shared_ptr<QueueCore>& self,
                               std::unique_lock<std::mutex>& lock) {
  self->scheduled = false;  // out of the line, in this thread's hands
  self->startSyncTurnsLocked();
  if (!self->canStartFrontLocked()) return false;
  Item item = std::move(self->items.front());
  self->items.pop_front();
  const bool barrier = item.barrier;
  if (barrier) {
    self->barrierRunning = true;
  } else {
    ++self->running;
  }
  // The next block may start beside this one: back in line for another thread.
  self->scheduleIfNeededLocked(self);
  lock.unlock();
  {
    std::shared_ptr<QueueCore> outer = std::exchange(tlsConcurrent, self);
    self->runItem(item.block, item.caller);
    tlsConcurrent = std::move(outer);
  }
  item = Item{};  // captures die outside the lock
  lock.lock();
  if (barrier) {
    self->barrierRunning = false;
  } else {
    --self->running;
  }
  self->startSyncTurnsLocked();
  return true;
}

void QueueCore::drainTurn(const std::shared_ptr<QueueCore>& self) {
  std::unique_lock lock(self->mutex);
  self->held = true;
  for (int ran = 0; !self->items.empty() && !self->served; ++ran) {
    if (ran == QueuePool::kTurn) {
      self->pool->requeue(self);  // stays scheduled: back in line, behind the queues waiting
      self->held = false;
      // A caller waiting in sync may take the queue from the line rather than wait for a thread.
      if (self->syncWaiters > 0) self->cv.notify_all();
      return;
    }
    Item item = std::move(self->items.front());
    self->items.pop_front();
    self->running = 1;
    lock.unlock();
    self->runItem(item.block, item.caller);
    item = Item{};  // captures die outside the lock
    lock.lock();
    self->running = 0;
  }
  self->held = false;
  self->scheduled = false;
  self->pool->turnEnded();
}

void QueueCore::runSerialSync(const std::shared_ptr<QueueCore>& self, DispatchBlock& block) {
  bool ran = false;
  QueueCore& core = *self;
  struct Ran {
    QueueCore& core;
    bool& ran;
    ~Ran() {
      std::lock_guard lock(core.mutex);
      ran = true;
      core.cv.notify_all();
    }
  };
  std::unique_lock lock(core.mutex);
  core.items.push_back(Item{[&block, &core, &ran] {
                              Ran signal{core, ran};
                              block();
                            },
                            false, tlsFrame});
  ++core.syncWaiters;
  bool take = false;
  // Waiting is a known wait: a pool thread that waits lets its pool start another one. Begun and
  // ended outside the queue's lock, since it takes another queue's.
  std::optional<BlockingScope> blocking;
  for (;;) {
    if (ran) break;
    if (!core.scheduled) {
      core.scheduled = true;  // idle: nobody else may take it now
      take = true;
      break;
    }
    if (!core.held && core.pool->withdraw(&core)) {
      take = true;
      break;
    }
    if (!blocking) {
      lock.unlock();
      blocking.emplace();
      lock.lock();
      continue;
    }
    core.cv.wait(lock);
  }
  --core.syncWaiters;
  if (take) {
    // This thread holds the queue: its blocks run here in order until the caller's own has run.
    core.held = true;
    const std::string outer(ownThreadQueueLabel());
    noteThreadQueueLabel(core.label);
    while (!ran) {
      Item item = std::move(core.items.front());
      core.items.pop_front();
      core.running = 1;
      lock.unlock();
      core.runItem(item.block, item.caller);
      item = Item{};  // captures die outside the lock
      lock.lock();
      core.running = 0;
    }
    noteThreadQueueLabel(outer);
    core.held = false;
    if (core.items.empty()) {
      core.scheduled = false;
    } else {
      core.pool->schedule(self);  // what came meanwhile goes in line, the queue stays scheduled
    }
    if (core.syncWaiters > 0) core.cv.notify_all();
  }
  lock.unlock();
  blocking.reset();
}

BlockingScope::BlockingScope() : core_(tlsConcurrent), serialPool_(QueuePool::current()) {
  if (serialPool_ != nullptr) serialPool_->blockingBegan();
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  ++core_->blocked;
  core_->scheduleIfNeededLocked(core_);
}

BlockingScope::~BlockingScope() {
  if (serialPool_ != nullptr) serialPool_->blockingEnded();
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  --core_->blocked;
}

}  // namespace detail

bool canRunQueuedWork(const DispatchQueue& queue) {
  if (!detail::QueueCore::canRun(queue)) return false;
  auto clock = std::dynamic_pointer_cast<SystemClock>(Clock::shared());
  return !clock || clock->startThread();
}

DispatchQueue::DispatchQueue(std::string label, QueueKind kind, Qos qos, bool isMain)
    : core_(std::make_shared<detail::QueueCore>(std::move(label), kind, qos, isMain)) {}

// The pool's line and threads hold the core, not the queue: what is queued still runs after the
// last reference is dropped (which may be on a thread running the queue's block).
DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, QueueKind kind, Qos qos) {
  if (kind == QueueKind::serial) {
    return detail::QueueCore::makeSerial(std::move(label), qos, detail::QueuePool::shared());
  }
  return detail::QueueCore::makeConcurrent(std::move(label), qos, detail::QueuePool::shared());
}

DispatchQueue& DispatchQueue::main() {
  // Never destroyed: blocks may run during static destruction.
  static std::shared_ptr<DispatchQueue>* const queue = [] {
    auto* keep = new std::shared_ptr<DispatchQueue>(
        new DispatchQueue(kMainQueueLabel, QueueKind::serial, Qos::userInteractive, true));
    (*keep)->core_->owner = *keep;
    return keep;
  }();
  return **queue;
}

DispatchQueue& DispatchQueue::global(Qos qos) {
  static auto* const queues = [] {
    auto* made = new std::array<std::shared_ptr<DispatchQueue>, 6>();
    for (std::size_t i = 0; i < made->size(); ++i) {
      auto level = static_cast<Qos>(i);
      (*made)[i] =
          create(std::string("vernalo.global.") + qosName(level), QueueKind::concurrent, level);
    }
    return made;
  }();
  return *queues->at(static_cast<std::size_t>(qos));
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
  if (tlsFrame != nullptr) return tlsFrame->core->owner.lock();
  if (MainLoop::isMainThread()) return main().shared_from_this();
  return nullptr;
}

std::string DispatchQueue::currentLabel() {
  if (tlsFrame != nullptr) return tlsFrame->core->label;
  if (MainLoop::isMainThread()) return kMainQueueLabel;
  return {};
}

bool DispatchQueue::isCurrent() const {
  if (tlsFrame != nullptr) return tlsFrame->core == core_.get();
  return core_->isMain && MainLoop::isMainThread();
}

const std::string& DispatchQueue::label() const { return core_->label; }
QueueKind DispatchQueue::kind() const { return core_->kind; }
Qos DispatchQueue::qos() const { return core_->qos; }
bool DispatchQueue::isMain() const { return core_->isMain; }

void DispatchQueue::async(DispatchBlock block) {
  core_->enqueue(detail::Item{std::move(block), false, nullptr}, core_);
}

void DispatchQueue::async(std::shared_ptr<DispatchWorkItem> item) {
  async([item = std::move(item)] { item->perform(); });
}

void DispatchQueue::asyncBarrier(DispatchBlock block) {
  core_->enqueue(detail::Item{std::move(block), true, nullptr}, core_);
}

std::shared_ptr<DispatchWorkItem> DispatchQueue::asyncAfter(Clock::Duration delay,
                                                            DispatchBlock block) {
  auto item = DispatchWorkItem::create(std::move(block));
  asyncAfter(delay, item);
  return item;
}

void DispatchQueue::asyncAfter(Clock::Duration delay,
                               const std::shared_ptr<DispatchWorkItem>& item) {
  std::shared_ptr<Clock> clock = Clock::shared();
  Clock::TimerId id =
      clock->scheduleAfter(delay, [queue = shared_from_this(), item] { queue->async(item); });
  item->attachDeadline(clock, id);
}

void DispatchQueue::syncBlock(DispatchBlock block, bool barrier) {
  detail::QueueCore& core = *core_;
  if (core.isMain && MainLoop::isMainThread()) {
    core.runItem(block, tlsFrame);
    return;
  }
  {
    std::lock_guard lock(core.mutex);
    if (core.served && core.serverThread == std::this_thread::get_id()) {
      detail::refuseLoudly("sync onto queue \"" + core.label +
                           "\" from the loop that serves it would wait for itself");
      core.runItem(block, tlsFrame);
      return;
    }
  }
  // A queue held by this thread's chain of frames cannot start the block until this call returns.
  for (const detail::Frame* frame = tlsFrame; frame != nullptr; frame = frame->parent) {
    if (frame->core != &core) continue;
    if (core.kind == QueueKind::concurrent && !barrier && !core.isMain) break;
    detail::refuseLoudly("sync onto queue \"" + core.label +
                         "\" from a block that queue is already running would wait for itself");
    core.runItem(block, tlsFrame);
    return;
  }
  if (core.kind == QueueKind::serial && core.pool) {
    std::unique_lock lock(core.mutex);
    if (!core.served) {
      lock.unlock();
      detail::QueueCore::runSerialSync(core_, block);
      return;
    }
  }
  if (core.kind == QueueKind::concurrent && core.pool) {
    // An idle queue runs the block at once, on the caller; a busy one once its turn comes.
    detail::QueueCore::runConcurrentSync(core_, block, barrier);
    return;
  }
  std::binary_semaphore done(0);
  struct Release {
    std::binary_semaphore& done;
    ~Release() { done.release(); }
  };
  detail::BlockingScope blocking;
  core.enqueue(detail::Item{[&block, &done] {
                              Release release{done};
                              block();
                            },
                            barrier, tlsFrame},
               core_);
  done.acquire();
}

// ---- DispatchQueueServer ----

DispatchQueueServer::DispatchQueueServer(std::string label, Qos qos, std::function<void()> wake)
    : queue_(DispatchQueue::create(std::move(label), QueueKind::serial, qos)) {
  std::lock_guard lock(queue_->core_->mutex);
  queue_->core_->served = true;
  queue_->core_->wake = std::move(wake);
}

DispatchQueueServer::~DispatchQueueServer() { stop(); }

void DispatchQueueServer::drain() {
  const std::shared_ptr<detail::QueueCore>& core = queue_->core_;
  std::unique_lock lock(core->mutex);
  if (!core->served) return;
  core->serverThread = std::this_thread::get_id();
  while (!core->items.empty()) {
    detail::Item item = std::move(core->items.front());
    core->items.pop_front();
    core->running = 1;
    lock.unlock();
    core->runItem(item.block, item.caller);
    item = detail::Item{};  // captures die outside the lock
    lock.lock();
    core->running = 0;
  }
}

void DispatchQueueServer::stop() {
  const std::shared_ptr<detail::QueueCore>& core = queue_->core_;
  std::lock_guard lock(core->mutex);
  if (!core->served) return;
  core->served = false;
  core->wake = nullptr;
  core->scheduleIfNeededLocked(core);  // hands the queue to the pool if it holds blocks
}

}  // namespace vernalo::platform
