#pragma once
// The event queue's side of the pipeline's neighbours, as the process's objects use it: the
// kept-request queue of the process's store and the process's lane registry. Both read the
// process's objects at each call, so making one makes nothing.

#include <optional>
#include <string>

#include "pipeline/PipelineNeighbours.hpp"

namespace vernalo {

class VernaloLaneRegistry;

// Keeps in the process's event queue (VernaloKeptRequests). Any thread.
class EventQueueKeptRequests final : public KeptRequestsPort {
 public:
  bool canKeep(const platform::UrlRequest& request) override;
  TransportResult keep(const platform::UrlRequest& request) override;
};

// Reads `registry`, or the process's registry when none is given. Any thread.
class EventQueueLaneRegistry final : public LaneRegistryPort {
 public:
  EventQueueLaneRegistry() = default;
  explicit EventQueueLaneRegistry(VernaloLaneRegistry& registry) : registry_(&registry) {}

  bool isCurrent(const std::optional<std::string>& laneId) override;
  std::optional<PipelineLane> lane(const std::string& laneId) override;
  std::optional<std::string> oldLaneToken(const std::string& laneId) override;
  std::optional<PipelineLane> currentLane() override;

 private:
  VernaloLaneRegistry& registry() const;

  VernaloLaneRegistry* const registry_ = nullptr;
};

}  // namespace vernalo
