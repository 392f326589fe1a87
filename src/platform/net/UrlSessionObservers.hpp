#pragma once
// The process's URL-session observers (internal to the session): every session's tasks are told to
// them when made and when finished. Held weakly: an observer that goes leaves the list.
//
// One per process, never destroyed (the SDK's threads may read it while the process exits). Any
// thread.

#include <memory>
#include <vector>

#include "platform/net/UrlSession.hpp"

namespace vernalo::platform::detail {

struct UrlSessionObservers {
  // Adds `observer`, dropping the list's expired ones.
  static void add(const std::shared_ptr<UrlSessionObserver>& observer);
  // Removes `observer` (and the expired ones); nothing when it is not listed.
  static void remove(const UrlSessionObserver* observer);
  // Whether any observer may be listed (expired ones count until the list is next pruned): lets a
  // task skip the list, and its metrics, when nobody observes. Lock-free.
  static bool any();
  // The observers alive now; empty at once when none is listed.
  static std::vector<std::shared_ptr<UrlSessionObserver>> live();
};

}  // namespace vernalo::platform::detail
