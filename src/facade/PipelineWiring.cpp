/*
 * Supplies the request pipeline with adapters over the kept-request store, the lane registry and
 * the foreground window, converting results into the pipeline's own types where they differ.
 * installPipelineNeighbours hands the three adapters over, then creates the shared registry and
 * window for the side effects of their construction, and finally gives the batch storage its rule
 * for a full queue. The adapters keep no state, so replacing them with fresh ones changes nothing
 * in behaviour.
 */
#include "facade/PipelineWiring.hpp"

#include <memory>
#include <utility>

#include "events/kept/VernaloKeptRequests.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/state/VernaloForegroundWindow.hpp"
#include "pipeline/OfflineMode.hpp"
#include "pipeline/PipelineNeighbours.hpp"

namespace vernalo {
namespace {

class KeptRequests final : public KeptRequestsPort {
 public:
  bool canKeep(const platform::UrlRequest& request) override {
    return VernaloKeptRequests::canKeep(request);
  }
  TransportResult keep(const platform::UrlRequest& request) override {
    auto kept = VernaloKeptRequests::keep(request);
    // A failure to keep is passed on in the same result type as a transport failure; a success
    // moves the body and response out as the answer.
    if (!kept) return std::unexpected(kept.error());
    return TransportAnswer{std::move(kept->body), std::move(kept->response)};
  }
};

// Carries over the endpoint and app key alone; an unknown lane stays nullopt and does not become
// an empty lane.
std::optional<PipelineLane> toPipelineLane(const std::optional<VernaloLane>& lane) {
  if (!lane) return std::nullopt;
  return PipelineLane{lane->endpoint, lane->appKey};
}

class LaneRegistry final : public LaneRegistryPort {
 public:
  bool isCurrent(const std::optional<std::string>& laneId) override {
    return VernaloLaneRegistry::shared().isCurrent(laneId);
  }
  std::optional<PipelineLane> lane(const std::string& laneId) override {
    return toPipelineLane(VernaloLaneRegistry::shared().lane(laneId));
  }
  std::optional<std::string> oldLaneToken(const std::string& laneId) override {
    auto record = VernaloLaneRegistry::shared().oldLane(laneId);
    if (!record) return std::nullopt;
    return record->token;
  }
  std::optional<PipelineLane> currentLane() override {
    return toPipelineLane(VernaloLaneRegistry::shared().currentLane());
  }
};

class ForegroundWindow final : public ForegroundWindowPort {
 public:
  bool park(const std::optional<std::string>& payload, Interceptor::Resume resume,
            Interceptor::Keep keep) override {
    // resume and keep are moved on, so this adapter must not use them after the call.
    return VernaloForegroundWindow::shared().park(payload, std::move(resume), std::move(keep));
  }
};

}  // namespace

void installPipelineNeighbours() {
  PipelineNeighbours::install(std::make_shared<KeptRequests>());
  PipelineNeighbours::install(std::make_shared<LaneRegistry>());
  PipelineNeighbours::install(std::make_shared<ForegroundWindow>());
  // Making the shared registry and window installs their queue seams (current lane, membership).
  (void)VernaloLaneRegistry::shared();
  (void)VernaloForegroundWindow::shared();
  // A burst that fills the queue while the network is up waits for the uploads instead of
  // evicting; offline, the cap evicts as it always did.
  BatchStorage::shared().setHoldAtCapWhile([] {
    // Asked anew on each call, so the rule follows the network. Both tests must be negative:
    // online with a suspected captive portal gives false, just as being offline does.
    OfflineModeManaging& offline = OfflineMode::shared();
    return !offline.isOffline() && !offline.isCaptivePortalSuspected();
  });
}

}  // namespace vernalo
