/*
 * Passes the freshness check from its installer to its callers through one process-wide hook slot.
 */
#include "appstate/LocationFreshness.hpp"

#include <utility>

#include "core/threading/HookSlot.hpp"

namespace vernalo {

namespace {

HookSlot<std::function<void()>>& slot() {
  // Allocated once and never deleted, so calls during process exit still find it.
  static auto* instance = new HookSlot<std::function<void()>>();
  return *instance;
}

}  // namespace

void LocationFreshness::install(std::function<void()> check) { slot().install(std::move(check)); }

void LocationFreshness::check() {
  if (auto hook = slot().current()) (*hook)();
}

}  // namespace vernalo
