/*
 * Holds wall time and uptime as plain values that move only when told to, with deadlines kept in a
 * table on the uptime scale. advance() steps uptime from one due deadline to the next, firing as
 * it goes, and wall time moves by the same amounts; setNow() changes wall time alone.
 */
#include "platform/dispatch/ManualClock.hpp"

#include <mutex>
#include <utility>

#include "platform/dispatch/DeadlineTable.hpp"

namespace vernalo::platform {

struct ManualClock::State {
  // Held through the firings, so a firing closure must not call advance() itself. Taken before
  // `mutex`.
  std::mutex advanceMutex;  // one advance() at a time
  mutable std::mutex mutex;
  WallTime wall;
  Duration uptime;
  detail::DeadlineTable table;

  // Moves both times forward to `to` (never backwards). Holds `mutex`.
  void moveToLocked(Duration to) {
    // Keeps a deadline that is already in the past from turning time back.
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
  return state_->table.add(deadline, std::move(fire));
}

bool ManualClock::cancel(TimerId id) {
  std::optional<DispatchBlock> dropped;  // destroyed after the lock is released
  std::lock_guard guard(state_->mutex);
  dropped = state_->table.remove(id);
  return dropped.has_value();
}

void ManualClock::advance(Duration d) {
  std::lock_guard serial(state_->advanceMutex);
  std::unique_lock lock(state_->mutex);
  Duration target = state_->uptime + std::max(d, Duration::zero());
  // Time stands at each deadline while it fires.
  while (state_->table.fireNextDue(lock, target,
                                   [this](Duration deadline) { state_->moveToLocked(deadline); })) {
  }
  // Covers the stretch after the last firing: from uptime 0 with one deadline at 2 s, advance(5 s)
  // fires at 2 s and then moves on to 5 s.
  state_->moveToLocked(target);
}

void ManualClock::setNow(WallTime t) {
  std::lock_guard guard(state_->mutex);
  state_->wall = t;
}

std::size_t ManualClock::pendingCount() const {
  std::lock_guard guard(state_->mutex);
  return state_->table.size();
}

std::optional<Clock::Duration> ManualClock::nextDeadline() const {
  std::lock_guard guard(state_->mutex);
  return state_->table.earliest();
}

}  // namespace vernalo::platform
