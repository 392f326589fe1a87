#pragma once
// The event queue's side of the pipeline's neighbours, as the SDK's objects use it: the
// kept-request queue of a store and a lane registry (the composition root's). Making one makes
// nothing.

#include <optional>
#include <string>

#include "pipeline/PipelineNeighbours.hpp"

namespace vernalo {

class BatchStorageProtocol;
class VernaloLaneRegistry;

// Keeps in the event queue `storage` (VernaloKeptRequests); a request without a lane stamp goes to
// the current lane of `registry`. Both must outlive it. Any thread.
class EventQueueKeptRequests final : public KeptRequestsPort {
 public:
  EventQueueKeptRequests(VernaloLaneRegistry& registry, BatchStorageProtocol& storage)
      : registry_(registry), storage_(storage) {}

  bool canKeep(const platform::UrlRequest& request) override;
  TransportResult keep(const platform::UrlRequest& request) override;

 private:
  VernaloLaneRegistry& registry_;
  BatchStorageProtocol& storage_;
};

// Reads `registry`, which must outlive it. Any thread.
class EventQueueLaneRegistry final : public LaneRegistryPort {
 public:
  explicit EventQueueLaneRegistry(VernaloLaneRegistry& registry) : registry_(registry) {}

  bool isCurrent(const std::optional<std::string>& laneId) override;
  std::optional<PipelineLane> lane(const std::string& laneId) override;
  std::optional<std::string> oldLaneToken(const std::string& laneId) override;
  std::optional<PipelineLane> currentLane() override;

 private:
  VernaloLaneRegistry& registry_;
};

}  // namespace vernalo
