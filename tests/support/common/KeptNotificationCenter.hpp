#pragma once
// A notification centre of a test's own that lives for the process. The clients and services a test
// makes keep a reference to their centre and remove their observers from it when they end, which
// may be after the test: the last reference to a client can be dropped by a worker thread finishing
// a request. A centre that outlives every test keeps that late removal safe; each test still gets a
// fresh one, so no test sees another's observers.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo::testing {

inline platform::NotificationCenter& keptNotificationCenter() {
  static auto* const kept = new std::vector<std::unique_ptr<platform::NotificationCenter>>();
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  kept->push_back(std::make_unique<platform::NotificationCenter>());
  return *kept->back();
}

}  // namespace vernalo::testing
