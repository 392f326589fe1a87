#pragma once
// The two chains of stages the API client runs its requests through, named once.
//
//   direct: request id, headers, foreground window, offline, batching, authorisation; a send that
//           a stage gives back goes to its lane's event queue through `kept`.
//   start:  request id, headers, metrics; the session start is never parked, queued or authorised.

#include <functional>
#include <memory>

#include "core/config/ConfigurationInForce.hpp"
#include "events/lanes/LaneRefresherPort.hpp"
#include "events/storage/BatchStorage.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/OfflineMode.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/Transport.hpp"
#include "pipeline/VernaloSessionGate.hpp"

namespace vernalo {

// What the direct chain's stages call. The references outlive every pipeline made from them.
struct DirectChainNeighbours {
  OfflineModeManaging& offline;
  // The configuration in force, whose networking switches the batching stage reads.
  const ConfigurationInForce& configuration;
  BatchStorageProtocol& storage;
  std::shared_ptr<VernaloSessionGate> gate;
  std::shared_ptr<LaneRegistryPort> lanes;
  std::shared_ptr<KeptRequestsPort> kept;
  std::shared_ptr<ForegroundWindowPort> window;
  // The authorisation stage's refresher of lanes whose request was answered 401 (none: none).
  std::shared_ptr<LaneRefresherPort> refresher;
  // The batching stage's word of each queued event (none: nobody is told).
  std::function<void(const BatchableEvent& event)> eventAdded;
  // The pipeline metrics the stages count in (never null).
  std::shared_ptr<NetworkingPipelineMetrics> metrics;
};

struct PipelineChains {
  // A new pipeline of the direct chain over `transport`. Any thread.
  static std::shared_ptr<NetworkingPipeline> direct(const DirectChainNeighbours& neighbours,
                                                    std::shared_ptr<TransportProtocol> transport);
  // A new pipeline of the start chain over `transport`, whose stages count in `metrics` (never
  // null). Any thread.
  static std::shared_ptr<NetworkingPipeline> start(
      std::shared_ptr<TransportProtocol> transport,
      std::shared_ptr<NetworkingPipelineMetrics> metrics);
};

}  // namespace vernalo
