/*
 * Adapters that let the pipeline reach the event queue's store and lane registry through its own
 * port types; they hold only references, forward each call and convert the result.
 */
#include "pipeline/EventQueueNeighbours.hpp"

#include <utility>

#include "events/kept/VernaloKeptRequests.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"

namespace vernalo {
namespace {

// Only the endpoint and app key cross over; a token has to be asked for through oldLaneToken.
std::optional<PipelineLane> toPipelineLane(const std::optional<VernaloLane>& lane) {
  if (!lane) return std::nullopt;
  return PipelineLane{lane->endpoint, lane->appKey};
}

}  // namespace

bool EventQueueKeptRequests::canKeep(const platform::UrlRequest& request) {
  return VernaloKeptRequests::canKeep(request);
}

TransportResult EventQueueKeptRequests::keep(const platform::UrlRequest& request) {
  // The current lane is read at the moment of keeping, and a failure goes back with its error
  // unchanged.
  auto kept = VernaloKeptRequests::keep(request, storage_, registry_.currentLaneId());
  if (!kept) return std::unexpected(kept.error());
  return TransportAnswer{std::move(kept->body), std::move(kept->response)};
}

bool EventQueueLaneRegistry::isCurrent(const std::optional<std::string>& laneId) {
  return registry_.isCurrent(laneId);
}

std::optional<PipelineLane> EventQueueLaneRegistry::lane(const std::string& laneId) {
  return toPipelineLane(registry_.lane(laneId));
}

std::optional<std::string> EventQueueLaneRegistry::oldLaneToken(const std::string& laneId) {
  auto record = registry_.oldLane(laneId);
  // No record gives no token, with no fallback to the current lane.
  if (!record) return std::nullopt;
  return record->token;
}

std::optional<PipelineLane> EventQueueLaneRegistry::currentLane() {
  return toPipelineLane(registry_.currentLane());
}

}  // namespace vernalo
