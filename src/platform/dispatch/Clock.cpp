/*
 * Hands out one process-wide clock, either an installed one or the system clock, and runs blocks
 * at deadlines measured on the steady clock. Scheduling puts a block in a table under the state's
 * mutex, starts one detached thread on first need, and wakes it when the new deadline comes first.
 * That thread fires due entries one at a time with the mutex released, then sleeps until the next
 * deadline or a notification. The thread shares ownership of the state, so the state can outlive
 * the clock object.
 */
#include "platform/dispatch/Clock.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/dispatch/DeadlineTable.hpp"
#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/SystemClock.hpp"

namespace vernalo::platform {

namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<Clock> clock;
};

Installed& installed() {
  static Installed* const value = new Installed();  // never destroyed
  return *value;
}

}  // namespace

std::shared_ptr<Clock> Clock::shared() {
  Installed& slot = installed();
  {
    std::lock_guard guard(slot.mutex);
    // The caller gets its own reference, copied under the lock, so a later install() cannot
    // destroy the clock while it is in use.
    if (slot.clock) return slot.clock;
  }
  return SystemClock::instance();
}

void Clock::install(std::shared_ptr<Clock> clock) {
  Installed& slot = installed();
  std::lock_guard guard(slot.mutex);
  slot.clock = std::move(clock);
}

void Clock::uninstall() { install(nullptr); }

struct SystemClock::State {
  std::mutex mutex;
  std::condition_variable cv;
  detail::DeadlineTable table;
  bool threadStarted = false;
  bool shuttingDown = false;
  // The last start of the thread was refused (logged then).
  bool refused = false;

  static void schedulerMain(const std::shared_ptr<State>& self);
  // Starts the scheduler thread unless it runs; whether it runs. Under `mutex`.
  static bool startLocked(const std::shared_ptr<State>& self);
};

// A refused start leaves threadStarted false, so the next schedule() or startThread() tries again.
// Only the first refusal in a row is logged; a success re-arms the log.
bool SystemClock::State::startLocked(const std::shared_ptr<State>& self) {
  if (self->threadStarted) return true;
  try {
    std::thread(&State::schedulerMain, self).detach();
  } catch (const std::system_error& error) {
    if (!self->refused) {
      detail::logError(std::string("no thread for the clock's deadlines (") + error.what() +
                       "); they fire once one can be had");
    }
    self->refused = true;
    return false;
  }
  self->threadStarted = true;
  self->refused = false;
  return true;
}

void SystemClock::State::schedulerMain(const std::shared_ptr<State>& self) {
  pthread_setname_np(pthread_self(), "vernalo.clock");
  std::unique_lock lock(self->mutex);
  while (!self->shuttingDown) {
    auto nowUptime = std::chrono::steady_clock::now().time_since_epoch();
    // The lock was released while the block ran, so shuttingDown and the table are read afresh
    // before the next entry or a wait.
    if (self->table.fireNextDue(lock, nowUptime, [](Duration) {})) continue;
    std::optional<Duration> next = self->table.earliest();
    if (!next) {
      self->cv.wait(lock);
      continue;
    }
    self->cv.wait_until(
        lock, std::chrono::steady_clock::time_point(
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(*next)));
  }
}

SystemClock::SystemClock() : state_(std::make_shared<State>()) {}

SystemClock::~SystemClock() {
  {
    // Setting the flag under the mutex keeps it from falling between the thread's check and its
    // wait, where the notification would be lost. Deadlines still waiting are not fired.
    std::lock_guard guard(state_->mutex);
    state_->shuttingDown = true;
  }
  state_->cv.notify_all();
}

Clock::WallTime SystemClock::now() const { return std::chrono::system_clock::now(); }

Clock::Duration SystemClock::uptime() const {
  return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

Clock::TimerId SystemClock::schedule(Duration deadline, DispatchBlock fire) {
  std::unique_lock lock(state_->mutex);
  std::optional<Duration> before = state_->table.earliest();
  // With 500 waiting, a new 300 wakes the thread to shorten its sleep; 500 or 700 does not.
  bool earliest = !before || deadline < *before;
  TimerId id = state_->table.add(deadline, std::move(fire));
  (void)State::startLocked(state_);
  lock.unlock();
  if (earliest) state_->cv.notify_all();
  return id;
}

bool SystemClock::startThread() {
  std::lock_guard guard(state_->mutex);
  return State::startLocked(state_);
}

// False also while the block is running, since its entry leaves the table before it fires.
bool SystemClock::cancel(TimerId id) {
  std::optional<DispatchBlock> dropped;  // destroyed after the lock is released
  std::lock_guard guard(state_->mutex);
  dropped = state_->table.remove(id);
  return dropped.has_value();
}

std::shared_ptr<SystemClock> SystemClock::instance() {
  static auto* const clock = new std::shared_ptr<SystemClock>(std::make_shared<SystemClock>());
  return *clock;
}

}  // namespace vernalo::platform

namespace vernalo::platform::detail {

void fireDeadline(DispatchBlock& block) {
  try {
    block();
  } catch (const std::exception& error) {
    logError(std::string("uncaught exception in a clock deadline: ") + error.what());
  } catch (...) {
    logError("uncaught exception in a clock deadline");
  }
  // Captures are released here, before fireNextDue() takes the clock's lock again.
  block = nullptr;
}

}  // namespace vernalo::platform::detail
