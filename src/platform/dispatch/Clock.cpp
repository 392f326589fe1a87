#include "platform/dispatch/Clock.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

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
  // Keyed by (deadline, id): ids grow, so equal deadlines keep scheduling order.
  std::map<std::pair<Duration, TimerId>, DispatchBlock> entries;
  std::unordered_map<TimerId, Duration> deadlines;
  TimerId nextId = 1;
  bool threadStarted = false;
  bool shuttingDown = false;

  static void schedulerMain(const std::shared_ptr<State>& self);
};

void SystemClock::State::schedulerMain(const std::shared_ptr<State>& self) {
  pthread_setname_np(pthread_self(), "vernalo.clock");
  std::unique_lock lock(self->mutex);
  while (!self->shuttingDown) {
    if (self->entries.empty()) {
      self->cv.wait(lock);
      continue;
    }
    auto first = self->entries.begin();
    Duration deadline = first->first.first;
    auto nowUptime = std::chrono::steady_clock::now().time_since_epoch();
    if (deadline > nowUptime) {
      self->cv.wait_until(
          lock, std::chrono::steady_clock::time_point(
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
      continue;
    }
    DispatchBlock fire = std::move(first->second);
    self->deadlines.erase(first->first.second);
    self->entries.erase(first);
    lock.unlock();
    detail::fireDeadline(fire);
    lock.lock();
  }
}

SystemClock::SystemClock() : state_(std::make_shared<State>()) {}

SystemClock::~SystemClock() {
  {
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
  TimerId id = state_->nextId++;
  bool earliest = state_->entries.empty() || deadline < state_->entries.begin()->first.first;
  state_->entries.emplace(std::make_pair(deadline, id), std::move(fire));
  state_->deadlines.emplace(id, deadline);
  if (!state_->threadStarted) {
    state_->threadStarted = true;
    std::thread(&State::schedulerMain, state_).detach();
  }
  lock.unlock();
  if (earliest) state_->cv.notify_all();
  return id;
}

bool SystemClock::cancel(TimerId id) {
  DispatchBlock dropped;
  std::lock_guard guard(state_->mutex);
  auto found = state_->deadlines.find(id);
  if (found == state_->deadlines.end()) return false;
  auto entry = state_->entries.find(std::make_pair(found->second, id));
  dropped = std::move(entry->second);
  state_->entries.erase(entry);
  state_->deadlines.erase(found);
  return true;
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
  block = nullptr;
}

}  // namespace vernalo::platform::detail
