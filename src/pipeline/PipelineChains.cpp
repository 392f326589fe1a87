/*
 * Assembles the two chains, making new stage objects on each call and handing them with the
 * transport to NetworkingPipeline::make. Direct pipelines made from the same neighbours share
 * those neighbours, but no stage.
 */
#include "pipeline/PipelineChains.hpp"

#include <utility>

#include "pipeline/AuthInterceptor.hpp"
#include "pipeline/QueueingInterceptors.hpp"
#include "pipeline/RequestInterceptors.hpp"

namespace vernalo {

// The request id stage stands before the queueing stages because their synthetic answer repeats
// the request's id. Offline stands before batching, so an event that both would take is answered
// as "offline". The pipeline and its window stage get the same `kept`.
std::shared_ptr<NetworkingPipeline> PipelineChains::direct(
    const DirectChainNeighbours& neighbours, std::shared_ptr<TransportProtocol> transport) {
  return NetworkingPipeline::make(
      {std::make_shared<RequestIdInterceptor>(neighbours.metrics, kRequestIdHeaderName),
       std::make_shared<HeadersInterceptor>(),
       std::make_shared<VernaloForegroundWindowInterceptor>(neighbours.kept, neighbours.window),
       std::make_shared<OfflineInterceptor>(neighbours.metrics, neighbours.offline,
                                            neighbours.storage, neighbours.lanes),
       std::make_shared<BatchingInterceptor>(neighbours.metrics, neighbours.configuration,
                                             neighbours.storage, neighbours.eventAdded,
                                             neighbours.lanes),
       std::make_shared<AuthInterceptor>(neighbours.metrics, neighbours.gate, neighbours.lanes,
                                         neighbours.refresher)},
      std::move(transport), neighbours.kept);
}

// Has no queueing stage and is given no kept-request port.
std::shared_ptr<NetworkingPipeline> PipelineChains::start(
    std::shared_ptr<TransportProtocol> transport,
    std::shared_ptr<NetworkingPipelineMetrics> metrics) {
  return NetworkingPipeline::make(
      {std::make_shared<RequestIdInterceptor>(metrics), std::make_shared<HeadersInterceptor>(),
       std::make_shared<MetricsInterceptor>(metrics)},
      std::move(transport));
}

}  // namespace vernalo
