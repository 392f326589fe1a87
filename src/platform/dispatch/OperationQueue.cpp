/*
 * Runs operations on a concurrent dispatch queue, at most maxConcurrent at a time. addOperation()
 * installs a finish hook and appends to `waiting`; pump() moves operations to `running` while
 * there is room and posts their start(). An operation holds its place until markFinished(), not
 * until start() returns; the hook then removes it and pumps again.
 */
#include "platform/dispatch/OperationQueue.hpp"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

// ---- Operation ----

void Operation::cancel() {
  bool finishNow = false;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    // Only an executing operation is finished here; one not yet executing just keeps the flag.
    // markFinished() locks mutex_ itself, so it is called after this block.
    finishNow = executing_ && !finished_;
  }
  if (finishNow) markFinished();
}

bool Operation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return executing_;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void Operation::markExecuting() {
  std::lock_guard lock(mutex_);
  if (!finished_) executing_ = true;
}

void Operation::markFinished() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // cancel() and the operation's own end may both arrive here; the first one wins and the hook
    // runs once.
    if (finished_) return;
    executing_ = false;
    finished_ = true;
    handler = std::move(onFinished_);
    onFinished_ = nullptr;
  }
  // Called without mutex_: the hook takes the queue's mutex, and addOperation() holds that mutex
  // while it takes mutex_, so nesting them here the other way round could deadlock.
  if (handler) handler();
}

void Operation::setFinishedHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  onFinished_ = std::move(handler);
}

// ---- OperationQueue ----

struct OperationQueue::State {
  // The members above `mutex` are set in the constructor and not changed, so they are read without
  // it.
  std::string name;
  std::size_t maxConcurrent = 1;
  Qos qos = Qos::unspecified;
  std::shared_ptr<DispatchQueue> queue;

  std::mutex mutex;
  std::deque<std::shared_ptr<Operation>> waiting;
  // Started and not finished; kept alive here until they finish.
  std::vector<std::shared_ptr<Operation>> running;
};

namespace {

// The caller holds state.mutex.
bool holds(const OperationQueue::State& state, const Operation* operation) {
  auto same = [&](const std::shared_ptr<Operation>& held) { return held.get() == operation; };
  return std::any_of(state.waiting.begin(), state.waiting.end(), same) ||
         std::any_of(state.running.begin(), state.running.end(), same);
}

// Starts waiting operations while there is room. The starts are posted outside the lock.
void pump(const std::shared_ptr<OperationQueue::State>& state) {
  std::vector<std::shared_ptr<Operation>> starting;
  {
    std::lock_guard lock(state->mutex);
    while (state->running.size() < state->maxConcurrent && !state->waiting.empty()) {
      std::shared_ptr<Operation> next = std::move(state->waiting.front());
      state->waiting.pop_front();
      // Counted as running before its start is posted, so another pump() sees the place taken.
      // With a limit of 2, one running and three waiting, one operation moves and two stay.
      state->running.push_back(next);
      starting.push_back(std::move(next));
    }
  }
  for (std::shared_ptr<Operation>& operation : starting) {
    // The closure's own reference keeps the operation alive through start(), even when the hook
    // drops the one in `running` meanwhile.
    state->queue->async([operation = std::move(operation)] { operation->start(); });
  }
}

}  // namespace

OperationQueue::OperationQueue(std::string name, std::size_t maxConcurrentOperationCount, Qos qos)
    : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  // A limit of zero would leave every operation waiting, so it counts as one.
  state_->maxConcurrent = std::max<std::size_t>(1, maxConcurrentOperationCount);
  state_->qos = qos;
  state_->queue = DispatchQueue::create(state_->name, QueueKind::concurrent, qos);
}

OperationQueue::~OperationQueue() = default;

const std::string& OperationQueue::name() const { return state_->name; }

std::size_t OperationQueue::maxConcurrentOperationCount() const { return state_->maxConcurrent; }

Qos OperationQueue::qos() const { return state_->qos; }

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  {
    std::lock_guard lock(state_->mutex);
    if (holds(*state_, operation.get())) return;
    // The operation finishes on any thread; the hook finds the queue's state only while it exists.
    std::weak_ptr<State> weakState = state_;
    // The hook is stored in the operation, so a shared_ptr captured here would make the operation
    // own itself. The pointer is only compared.
    const Operation* key = operation.get();
    operation->setFinishedHandler([weakState, key] {
      auto state = weakState.lock();
      if (!state) return;
      std::shared_ptr<Operation> released;
      {
        std::lock_guard lock(state->mutex);
        auto it =
            std::find_if(state->running.begin(), state->running.end(),
                         [&](const std::shared_ptr<Operation>& held) { return held.get() == key; });
        if (it != state->running.end()) {
          released = std::move(*it);
          state->running.erase(it);
        } else {
          // Finished (cancelled) while still waiting: it never starts.
          auto waiting = std::find_if(
              state->waiting.begin(), state->waiting.end(),
              [&](const std::shared_ptr<Operation>& held) { return held.get() == key; });
          if (waiting != state->waiting.end()) {
            released = std::move(*waiting);
            state->waiting.erase(waiting);
          }
        }
      }
      // `released` may be the last reference: it goes after the lock.
      pump(state);
    });
    state_->waiting.push_back(std::move(operation));
  }
  pump(state_);
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size() + state_->running.size();
}

}  // namespace vernalo::platform
