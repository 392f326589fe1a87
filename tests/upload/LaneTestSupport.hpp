#pragma once
// The removal of old lanes that earlier tests of the process left in the one registry, for suites
// whose requests carry old lanes' tokens (the process's pipeline reads that registry).

#include "events/lanes/VernaloLaneRegistry.hpp"

namespace vernalo::testing {

// Starts the scope with no old lane in the process's registry.
class ScopedNoOldLanes {
 public:
  ScopedNoOldLanes() {
    auto& registry = VernaloLaneRegistry::shared();
    for (const auto& record : registry.oldLanes()) registry.retire(record.lane.id());
  }
  ScopedNoOldLanes(const ScopedNoOldLanes&) = delete;
  ScopedNoOldLanes& operator=(const ScopedNoOldLanes&) = delete;
};

}  // namespace vernalo::testing
