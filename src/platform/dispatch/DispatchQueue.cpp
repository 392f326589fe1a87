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
#include "platform/dispatch/ThreadPreparation.hpp"
#include "platform/dispatch/ThreadQueueLabel.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

namespace {

// The most threads one concurrent pool ever runs, blocked ones included. Past it, work waits in the
// queue: a burst of blocks that each wait on something slow must not become a burst of threads.
constexpr int kMaxPoolThreads = 64;
constexpr const char* kMainQueueLabel = "main";
constexpr const char* kLogSubsystem = "vernalo.platform";
constexpr const char* kLogCategory = "dispatch";

thread_local const detail::Frame* tlsFrame = nullptr;
// The concurrent pool this thread serves, if any.
thread_local std::shared_ptr<detail::QueueCore> tlsPool;

// Half the cores, 2 to 4: the SDK shares the machine with its host, and every pool of it has its
// own threads.
int concurrentWidth() {
  unsigned hardware = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hardware / 2, 2U, 4U));
}

void nameThread(const std::string& label) {
  // Linux keeps 15 characters; the end of a dotted label is the telling part.
  std::string name = label.size() > 15 ? label.substr(label.size() - 15) : label;
  pthread_setname_np(pthread_self(), name.c_str());
  noteThreadQueueLabel(label);
}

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
                                                     std::shared_ptr<SerialPool> pool) {
  std::shared_ptr<DispatchQueue> queue(
      new DispatchQueue(std::move(label), QueueKind::serial, qos, false));
  queue->core_->pool = std::move(pool);
  queue->core_->owner = queue;
  return queue;
}

std::shared_ptr<DispatchQueue> QueueCore::makeConcurrent(std::string label, Qos qos,
                                                         std::chrono::milliseconds idleTimeout,
                                                         ThreadStart start) {
  std::shared_ptr<DispatchQueue> queue(
      new DispatchQueue(std::move(label), QueueKind::concurrent, qos, false));
  queue->core_->idleTimeout = idleTimeout;
  queue->core_->start = std::move(start);
  queue->core_->owner = queue;
  return queue;
}

QueueCore::ThreadCounts QueueCore::threadCounts(const DispatchQueue& queue) {
  QueueCore& core = *queue.core_;
  std::lock_guard lock(core.mutex);
  return {core.threads, core.waiting.size()};
}

int QueueCore::allowedThreadsLocked() const {
  if (kind == QueueKind::serial) return 1;
  return std::min(width + blocked, std::max(width, kMaxPoolThreads));
}

bool QueueCore::canStartFrontLocked() const {
  if (items.empty() || barrierRunning) return false;
  if (items.front().barrier) return running == 0;
  return running < allowedThreadsLocked();
}

void QueueCore::spawnIfNeededLocked(const std::shared_ptr<QueueCore>& self, int taking) {
  if (isMain || served) return;
  if (pool) {
    if (scheduled || items.empty()) return;
    scheduled = true;
    pool->schedule(self);
    return;
  }
  if (threads >= allowedThreadsLocked() || static_cast<int>(items.size()) <= idle + taking) return;
  // Behind a barrier nothing more can start: a thread started now would only wait. The thread that
  // ends the barrier starts more if what follows needs them. A barrier in front that the calling
  // thread takes runs alone: a stream of barriers keeps one thread.
  if (barrierRunning || (items.front().barrier && (running > 0 || taking > 0))) return;
  // The thread on its way looks at the items again once it has taken one.
  if (starting > 0 || waiting.onTheirWay() > 0) return;
  ++threads;
  ++starting;
  try {
    startThread(start, [self] { workerMain(self); });
  } catch (const std::system_error& error) {
    // Out of threads: the items wait for the threads the queue has. With none at all they would
    // wait forever, which the log says.
    --threads;
    --starting;
    if (threads == 0) logError("no thread for queue \"" + label + "\": " + error.what());
  }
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
  spawnIfNeededLocked(self);
  if (pool) return;  // the pool thread that takes the queue runs what it holds
  // Woken under the lock: once it is released, the block may run, its caller go on and drop the
  // last outside reference, and the worker free this core; nothing of it may be touched after that.
  wakeIfStartableLocked();
}

void QueueCore::wakeIfStartableLocked() {
  if (canStartFrontLocked()) waiting.wakeTop();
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

void QueueCore::drainTurn(const std::shared_ptr<QueueCore>& self) {
  std::unique_lock lock(self->mutex);
  self->held = true;
  for (int ran = 0; !self->items.empty() && !self->served; ++ran) {
    if (ran == SerialPool::kTurn) {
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
    const std::string outer(threadQueueLabel());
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

void QueueCore::workerMain(const std::shared_ptr<QueueCore>& self) {
  nameThread(self->label);
  if (self->kind == QueueKind::concurrent) tlsPool = self;
  std::unique_lock lock(self->mutex);
  --self->starting;
  for (;;) {
    if (self->canStartFrontLocked()) {
      Item item = std::move(self->items.front());
      self->items.pop_front();
      bool barrier = item.barrier;
      if (barrier) {
        self->barrierRunning = true;
      } else {
        ++self->running;
      }
      // The next item may start beside this one: an idle thread for it, else one more thread.
      self->wakeIfStartableLocked();
      self->spawnIfNeededLocked(self);
      lock.unlock();
      self->runItem(item.block, item.caller);
      item = Item{};  // captures die outside the lock
      lock.lock();
      if (barrier) {
        self->barrierRunning = false;
      } else {
        --self->running;
      }
      if (!self->items.empty()) {
        // This thread goes on with the front block itself (and wakes an idle one if the block
        // after it may start too): more threads only for what can start beside it.
        self->spawnIfNeededLocked(self, 1);
      }
      continue;
    }
    // Nothing to start. A queue whose owner is gone ends its threads once drained.
    if (self->closed && self->items.empty()) {
      self->waiting.wakeAll();  // the idle ones end too
      break;
    }
    ++self->idle;
    // The pool's one warm thread is parked (no CPU) until work arrives or the queue goes. An extra
    // pool thread, started for a burst or for blocked ones, retires when not picked for work a
    // while; the decision and the count change under one lock, so the last thread always stays.
    std::optional<std::chrono::milliseconds> timeout;
    if (self->threads > 1) timeout = self->idleTimeout;
    const bool picked = self->waiting.wait(lock, timeout);
    --self->idle;
    if (!picked && self->items.empty() && self->threads > 1) break;
  }
  --self->threads;
  lock.unlock();
  tlsPool.reset();
}

BlockingScope::BlockingScope() : core_(tlsPool), serialPool_(SerialPool::current()) {
  if (serialPool_ != nullptr) serialPool_->blockingBegan();
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  ++core_->blocked;
  core_->spawnIfNeededLocked(core_);
  core_->wakeIfStartableLocked();
}

BlockingScope::~BlockingScope() {
  if (serialPool_ != nullptr) serialPool_->blockingEnded();
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  --core_->blocked;
}

}  // namespace detail

DispatchQueue::DispatchQueue(std::string label, QueueKind kind, Qos qos, bool isMain)
    : core_(std::make_shared<detail::QueueCore>(std::move(label), kind, qos, isMain)) {}

DispatchQueue::~DispatchQueue() {
  // Threads hold the core, not the queue: tell them to end once what is queued has run. Not joined
  // here: queued blocks keep running after the last reference is dropped, and this may run on the
  // queue's own thread (a block releasing the last reference).
  std::lock_guard lock(core_->mutex);
  core_->closed = true;
  core_->waiting.wakeAll();
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, QueueKind kind, Qos qos) {
  if (kind == QueueKind::serial) {
    return detail::QueueCore::makeSerial(std::move(label), qos, detail::SerialPool::shared());
  }
  std::shared_ptr<DispatchQueue> queue(new DispatchQueue(std::move(label), kind, qos, false));
  queue->core_->owner = queue;
  return queue;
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

namespace {

// A barrier block sent synchronously to an idle concurrent queue (nothing queued, nothing running)
// runs on the calling thread: the queue would run it alone anyway, and the caller waits for it
// either way, so no thread of the queue wakes for it and the caller does not wait for one. Blocks
// that arrive meanwhile wait behind it as behind any barrier and start once it is done. The caller
// counts as waiting while it runs the block (a pool thread lets its pool start another), as it
// would while the queue ran it. False, with nothing done, when the queue is not idle.
bool runBarrierOnCallerIfIdle(const std::shared_ptr<detail::QueueCore>& core,
                              DispatchBlock& block) {
  {
    std::lock_guard lock(core->mutex);
    if (core->kind != QueueKind::concurrent || core->isMain || core->served ||
        !core->items.empty() || core->running > 0 || core->barrierRunning) {
      return false;
    }
    core->barrierRunning = true;
  }
  {
    detail::BlockingScope waiting;
    core->runItem(block, tlsFrame, false);
  }
  std::lock_guard lock(core->mutex);
  core->barrierRunning = false;
  core->spawnIfNeededLocked(core);
  core->wakeIfStartableLocked();
  return true;
}

}  // namespace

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
  if (core.pool) {
    std::unique_lock lock(core.mutex);
    if (!core.served) {
      lock.unlock();
      detail::QueueCore::runSerialSync(core_, block);
      return;
    }
  }
  if (barrier && runBarrierOnCallerIfIdle(core_, block)) return;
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
  core->spawnIfNeededLocked(core);  // hands the queue to the serial pool if it holds blocks
}

}  // namespace vernalo::platform
