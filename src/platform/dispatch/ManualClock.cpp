#include "platform/dispatch/ManualClock.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/dispatch/DispatchInternal.hpp"

namespace vernalo::platform {

struct ManualClock::State {
  std::mutex advanceMutex;  // one advance() at a time
  mutable std::mutex mutex;
  WallTime wall;
  Duration uptime;
  std::map<std::pair<Duration, TimerId>, DispatchBlock> entries;
  std::unordered_map<TimerId, Duration> deadlines;
  TimerId nextId = 1;

  // Moves both times forward to `to` (never backwards). Holds `mutex`.
  void moveToLocked(Duration to) {
    if (to <= uptime) return;
    wall += std::chrono::duration_cast<WallTime::duration>(to - uptime);
    uptime = to;
  }
};

ManualClock::ManualClock(WallTime start, Duration uptime) : state_(std::make_unique<State>()) {
  state_->wall = start;
  state_->uptime = uptime;
}

ManualClock::~ManualClock() = default;

Clock::WallTime ManualClock::defaultStart() {
  // 2026-01-01T00:00:00Z
  return WallTime(std::chrono::seconds(1767225600));
}

Clock::WallTime ManualClock::now() const {
  std::lock_guard guard(state_->mutex);
  return state_->wall;
}

Clock::Duration ManualClock::uptime() const {
  std::lock_guard guard(state_->mutex);
  return state_->uptime;
}

Clock::TimerId ManualClock::schedule(Duration deadline, DispatchBlock fire) {
  std::lock_guard guard(state_->mutex);
  TimerId id = state_->nextId++;
  state_->entries.emplace(std::make_pair(deadline, id), std::move(fire));
  state_->deadlines.emplace(id, deadline);
  return id;
}

bool ManualClock::cancel(TimerId id) {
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

void ManualClock::advance(Duration d) {
  std::lock_guard serial(state_->advanceMutex);
  std::unique_lock lock(state_->mutex);
  Duration target = state_->uptime + std::max(d, Duration::zero());
  for (;;) {
    auto first = state_->entries.begin();
    if (first == state_->entries.end() || first->first.first > target) break;
    state_->moveToLocked(first->first.first);
    DispatchBlock fire = std::move(first->second);
    state_->deadlines.erase(first->first.second);
    state_->entries.erase(first);
    lock.unlock();
    detail::fireDeadline(fire);
    lock.lock();
  }
  state_->moveToLocked(target);
}

void ManualClock::setNow(WallTime t) {
  std::lock_guard guard(state_->mutex);
  state_->wall = t;
}

std::size_t ManualClock::pendingCount() const {
  std::lock_guard guard(state_->mutex);
  return state_->entries.size();
}

std::optional<Clock::Duration> ManualClock::nextDeadline() const {
  std::lock_guard guard(state_->mutex);
  if (state_->entries.empty()) return std::nullopt;
  return state_->entries.begin()->first.first;
}

}  // namespace vernalo::platform
