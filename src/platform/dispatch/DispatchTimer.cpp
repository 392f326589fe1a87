/*
 * Builds a repeating timer from single clock deadlines. resume() schedules the first one; a firing
 * posts runHandler() to the queue and schedules the next, and cancel() withdraws the one pending.
 * The shared State carries this under its mutex, while the closures given to the clock and queue
 * hold it weakly, so neither keeps a dropped timer alive.
 */
#include "platform/dispatch/DispatchTimer.hpp"

#include <mutex>
#include <utility>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

namespace {
constexpr Clock::Duration kMinimumInterval = std::chrono::milliseconds(1);
}

struct DispatchTimer::State {
  std::mutex mutex;
  std::shared_ptr<DispatchQueue> queue;
  DispatchBlock handler;
  Clock::Duration interval{};
  Clock::Duration initialDelay{};
  bool resumed = false;
  bool cancelled = false;
  // Null until resume(), then kept, so cancel() reaches the clock that issued `pending` even if
  // another has been installed since.
  std::shared_ptr<Clock> clock;
  Clock::TimerId pending = 0;

  // Schedules the firing due at `deadline`. Holds `mutex`.
  static void armLocked(const std::shared_ptr<State>& self, Clock::Duration deadline);
  // A deadline passed: queue the handler, arm the next one.
  static void fired(const std::weak_ptr<State>& weak, Clock::Duration deadline);
  static void runHandler(const std::weak_ptr<State>& weak);
};

void DispatchTimer::State::armLocked(const std::shared_ptr<State>& self, Clock::Duration deadline) {
  std::weak_ptr<State> weak = self;
  self->pending = self->clock->schedule(deadline, [weak, deadline] { fired(weak, deadline); });
}

void DispatchTimer::State::fired(const std::weak_ptr<State>& weak, Clock::Duration deadline) {
  std::shared_ptr<State> self = weak.lock();
  if (!self) return;
  std::lock_guard guard(self->mutex);
  if (self->cancelled) return;
  self->queue->async([weak] { runHandler(weak); });
  // Counting from the deadline rather than from now keeps a late firing from shifting the
  // schedule.
  Clock::Duration next = deadline + self->interval;
  Clock::Duration now = self->clock->uptime();
  // With a 10 ms interval, a firing due at 10 ms but handled at 45 ms has next = 20 ms; 25 / 10 +
  // 1 = 3 intervals are added, giving 50 ms. The + 1 moves the result past now even when next
  // equals now.
  if (next <= now) {
    // The process stalled past whole intervals: skip them rather than firing a burst.
    next += ((now - next) / self->interval + 1) * self->interval;
  }
  armLocked(self, next);
}

void DispatchTimer::State::runHandler(const std::weak_ptr<State>& weak) {
  std::shared_ptr<State> self = weak.lock();
  if (!self) return;
  {
    // Checked again because cancel() may have come after this run was queued.
    std::lock_guard guard(self->mutex);
    if (self->cancelled) return;
  }
  // `handler` is set once at creation and never replaced, so it is called without the lock; a
  // cancel() from inside it does not deadlock.
  self->handler();
}

std::shared_ptr<DispatchTimer> DispatchTimer::create(DispatchQueue& queue, Clock::Duration interval,
                                                     DispatchBlock handler) {
  return create(queue, interval, interval, std::move(handler));
}

std::shared_ptr<DispatchTimer> DispatchTimer::create(DispatchQueue& queue, Clock::Duration interval,
                                                     Clock::Duration initialDelay,
                                                     DispatchBlock handler) {
  auto state = std::make_shared<State>();
  state->queue = queue.shared_from_this();
  state->handler = std::move(handler);
  // The division in fired() needs a positive interval.
  state->interval = interval > Clock::Duration::zero() ? interval : kMinimumInterval;
  state->initialDelay = std::max(initialDelay, Clock::Duration::zero());
  return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(state)));
}

DispatchTimer::DispatchTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}

DispatchTimer::~DispatchTimer() { cancel(); }

void DispatchTimer::resume() {
  std::lock_guard guard(state_->mutex);
  if (state_->resumed || state_->cancelled) return;
  state_->resumed = true;
  state_->clock = Clock::shared();
  State::armLocked(state_, state_->clock->uptime() + state_->initialDelay);
}

void DispatchTimer::cancel() {
  std::shared_ptr<Clock> clock;
  Clock::TimerId pending = 0;
  {
    std::lock_guard guard(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    clock = state_->clock;
    pending = std::exchange(state_->pending, 0);
  }
  // `clock` is null when cancel() came before resume(). A firing already on its way from the clock
  // meets the cancelled check in fired().
  if (clock && pending != 0) clock->cancel(pending);
}

bool DispatchTimer::isCancelled() const {
  std::lock_guard guard(state_->mutex);
  return state_->cancelled;
}

// Read without the mutex: create() sets it before the timer is handed out and nothing changes it
// later.
Clock::Duration DispatchTimer::interval() const { return state_->interval; }

}  // namespace vernalo::platform
