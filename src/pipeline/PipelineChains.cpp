#include "pipeline/PipelineChains.hpp"

#include <utility>

#include "pipeline/AuthInterceptor.hpp"
#include "pipeline/QueueingInterceptors.hpp"
#include "pipeline/RequestInterceptors.hpp"

namespace vernalo {

std::shared_ptr<NetworkingPipeline> PipelineChains::direct(
    const DirectChainNeighbours& neighbours, std::shared_ptr<TransportProtocol> transport) {
  return NetworkingPipeline::make(
      {std::make_shared<RequestIdInterceptor>(kRequestIdHeaderName),
       std::make_shared<HeadersInterceptor>(),
       std::make_shared<VernaloForegroundWindowInterceptor>(neighbours.kept, neighbours.window),
       std::make_shared<OfflineInterceptor>(neighbours.offline, neighbours.storage,
                                            neighbours.lanes),
       std::make_shared<BatchingInterceptor>(neighbours.configuration, neighbours.storage,
                                             neighbours.eventAdded, neighbours.lanes),
       std::make_shared<AuthInterceptor>(neighbours.gate, neighbours.lanes, neighbours.refresher)},
      std::move(transport), neighbours.kept);
}

std::shared_ptr<NetworkingPipeline> PipelineChains::start(
    std::shared_ptr<TransportProtocol> transport) {
  return NetworkingPipeline::make({std::make_shared<RequestIdInterceptor>(kRequestIdHeaderName),
                                   std::make_shared<HeadersInterceptor>(),
                                   std::make_shared<MetricsInterceptor>(kRequestIdHeaderName)},
                                  std::move(transport));
}

}  // namespace vernalo
