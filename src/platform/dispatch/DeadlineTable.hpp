#pragma once

// Internal to src/platform/dispatch: the waiting deadlines of a clock and the one way they fire.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/dispatch/Clock.hpp"

namespace vernalo::platform::detail {

// Runs a clock deadline's block outside every lock, logging instead of propagating an exception (a
// clock thread must survive a failing block), then releases the block's captures.
void fireDeadline(DispatchBlock& block);

// The deadlines a clock still has to fire: earliest first, equal deadlines in scheduling order.
// Not thread-safe on its own: each clock guards its table with its own mutex, the one handed to
// fireNextDue().
class DeadlineTable {
 public:
  Clock::TimerId add(Clock::Duration deadline, DispatchBlock fire) {
    Clock::TimerId id = nextId_++;
    entries_.emplace(Key{deadline, id}, std::move(fire));
    deadlines_.emplace(id, deadline);
    return id;
  }

  // Takes a waiting deadline out. Its block comes back so the caller destroys it after releasing
  // the clock's lock (its captures may take locks of their own); nothing when it already fired or
  // was cancelled.
  std::optional<DispatchBlock> remove(Clock::TimerId id) {
    auto found = deadlines_.find(id);
    if (found == deadlines_.end()) return std::nullopt;
    auto entry = entries_.find(Key{found->second, id});
    DispatchBlock fire = std::move(entry->second);
    entries_.erase(entry);
    deadlines_.erase(found);
    return fire;
  }

  std::optional<Clock::Duration> earliest() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.first;
  }
  std::size_t size() const { return entries_.size(); }

  // Fires the earliest deadline when it is at or before `limit`: `beforeFiring(deadline)` runs
  // first with `lock` (the clock's, on this table) held, then the block runs with it released; the
  // lock is held again on return. Returns false, firing nothing, when no deadline is due.
  template <class BeforeFiring>
  bool fireNextDue(std::unique_lock<std::mutex>& lock, Clock::Duration limit,
                   BeforeFiring&& beforeFiring) {
    auto first = entries_.begin();
    if (first == entries_.end() || first->first.first > limit) return false;
    auto [deadline, id] = first->first;
    DispatchBlock fire = std::move(first->second);
    entries_.erase(first);
    deadlines_.erase(id);
    beforeFiring(deadline);
    lock.unlock();
    fireDeadline(fire);
    lock.lock();
    return true;
  }

 private:
  // Ids grow, so (deadline, id) keeps equal deadlines in scheduling order.
  using Key = std::pair<Clock::Duration, Clock::TimerId>;
  std::map<Key, DispatchBlock> entries_;
  std::unordered_map<Clock::TimerId, Clock::Duration> deadlines_;
  Clock::TimerId nextId_ = 1;
};

}  // namespace vernalo::platform::detail
