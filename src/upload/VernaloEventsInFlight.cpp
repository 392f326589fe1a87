/*
 * Keeps the sets of event ids that senders hold, behind one mutex. An id enters with a claim, may
 * then be marked as sent and as answered, and leaves all sets together on release, which also
 * frees those waiting for it. Readers get copies that may be outdated when used, so the claim
 * alone decides who sends.
 */
#include "upload/VernaloEventsInFlight.hpp"

#include <utility>

namespace vernalo {

UuidSet VernaloEventsInFlight::ids() const { return copy(&VernaloEventsInFlight::ids_); }

std::vector<platform::Uuid> VernaloEventsInFlight::claim(const std::vector<platform::Uuid>& ids) {
  std::vector<platform::Uuid> claimed;
  claimed.reserve(ids.size());
  std::lock_guard lock(lock_);
  for (const platform::Uuid& id : ids) {
    if (ids_.insert(id).second) claimed.push_back(id);
  }
  return claimed;
}

void VernaloEventsInFlight::release(const std::vector<platform::Uuid>& ids) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(lock_);
    for (const platform::Uuid& id : ids) {
      ids_.erase(id);
      sent_.erase(id);
      answered_.erase(id);
    }
    std::erase_if(waiters_, [&](Waiter& waiter) {
      for (const platform::Uuid& id : ids) waiter.waitingFor.erase(id);
      if (!waiter.waitingFor.empty()) return false;
      ready.push_back(std::move(waiter.then));
      return true;
    });
  }
  // Run after the lock is given up: the mutex is not recursive, so a waiter calling back into this
  // object under it would deadlock.
  for (const auto& then : ready) then();
}

bool VernaloEventsInFlight::contains(const platform::Uuid& id) const {
  std::lock_guard lock(lock_);
  return ids_.contains(id);
}

void VernaloEventsInFlight::markSent(const std::vector<platform::Uuid>& ids) {
  mark(ids, &VernaloEventsInFlight::sent_);
}

UuidSet VernaloEventsInFlight::sent() const { return copy(&VernaloEventsInFlight::sent_); }

void VernaloEventsInFlight::markAnswered(const std::vector<platform::Uuid>& ids) {
  mark(ids, &VernaloEventsInFlight::answered_);
}

UuidSet VernaloEventsInFlight::answered() const { return copy(&VernaloEventsInFlight::answered_); }

void VernaloEventsInFlight::mark(const std::vector<platform::Uuid>& ids,
                                 UuidSet VernaloEventsInFlight::*marks) {
  std::lock_guard lock(lock_);
  for (const platform::Uuid& id : ids) {
    // A mark that comes after the release is ignored, which keeps both marked sets within ids_.
    if (ids_.contains(id)) (this->*marks).insert(id);
  }
}

UuidSet VernaloEventsInFlight::copy(UuidSet VernaloEventsInFlight::*set) const {
  std::lock_guard lock(lock_);
  return this->*set;
}

void VernaloEventsInFlight::whenReleased(const UuidSet& ids, std::function<void()> then) {
  {
    std::lock_guard lock(lock_);
    // Checking and registering share one critical section; a release between the two would be
    // missed and the waiter might never run.
    Waiter waiter;
    for (const platform::Uuid& id : ids) {
      if (ids_.contains(id)) waiter.waitingFor.insert(id);
    }
    if (!waiter.waitingFor.empty()) {
      waiter.then = std::move(then);
      waiters_.push_back(std::move(waiter));
      return;
    }
  }
  then();
}

}  // namespace vernalo
