#pragma once
// The lane registry as the request pipeline reads it (the facade connects the two at start-up), for
// suites whose requests carry old lanes' tokens, and the removal of old lanes that earlier tests of
// the process left in the one registry.

#include <memory>
#include <optional>
#include <string>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "pipeline/PipelineNeighbours.hpp"

namespace vernalo::testing {

class RegistryLanes final : public LaneRegistryPort {
 public:
  bool isCurrent(const std::optional<std::string>& laneId) override {
    return VernaloLaneRegistry::shared().isCurrent(laneId);
  }
  std::optional<PipelineLane> lane(const std::string& laneId) override {
    return toPipeline(VernaloLaneRegistry::shared().lane(laneId));
  }
  std::optional<std::string> oldLaneToken(const std::string& laneId) override {
    auto record = VernaloLaneRegistry::shared().oldLane(laneId);
    return record ? record->token : std::nullopt;
  }
  std::optional<PipelineLane> currentLane() override {
    return toPipeline(VernaloLaneRegistry::shared().currentLane());
  }

 private:
  static std::optional<PipelineLane> toPipeline(const std::optional<VernaloLane>& lane) {
    if (!lane) return std::nullopt;
    return PipelineLane{lane->endpoint, lane->appKey};
  }
};

// Installs the registry reads for the scope and starts it with no old lane.
class ScopedRegistryLanes {
 public:
  ScopedRegistryLanes() {
    PipelineNeighbours::install(std::make_shared<RegistryLanes>());
    auto& registry = VernaloLaneRegistry::shared();
    for (const auto& record : registry.oldLanes()) registry.retire(record.lane.id());
  }
  ~ScopedRegistryLanes() { PipelineNeighbours::install(std::shared_ptr<LaneRegistryPort>()); }
  ScopedRegistryLanes(const ScopedRegistryLanes&) = delete;
  ScopedRegistryLanes& operator=(const ScopedRegistryLanes&) = delete;
};

}  // namespace vernalo::testing
