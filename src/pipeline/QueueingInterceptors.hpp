#pragma once
// The stages that answer a request themselves by storing it in its lane's event queue and giving
// the caller the synthetic queued answer (see QueuedAnswer.hpp): the offline stage while the device
// is offline or behind a suspected captive portal, the batching stage while batching is on. Neither
// holds the pipeline's thread while the queue writes: the request goes to the queue's group commit
// and is answered, on the queue's acknowledgement thread, once its record is durable.

#include <functional>
#include <memory>

#include "api/Endpoint.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "events/storage/BatchStorage.hpp"
#include "pipeline/Interceptor.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/OfflineMode.hpp"
#include "pipeline/PipelineNeighbours.hpp"

namespace vernalo {

// Offline or behind a captive portal: a request whose endpoint may be collected offline is queued
// (reason "captive-portal" when a portal is suspected, else "offline"); any other known endpoint
// but the start request fails at once with not-connected (-1009); the start request and unknown
// paths go on.
class OfflineInterceptor final : public Interceptor {
 public:
  // `offline` and `storage` must outlive the stage; its executions and queued requests count in
  // `metrics` (never null). A request without a lane stamp is queued under the current lane of
  // `lanes` (none: under no lane).
  OfflineInterceptor(std::shared_ptr<NetworkingPipelineMetrics> metrics,
                     OfflineModeManaging& offline, BatchStorageProtocol& storage,
                     std::shared_ptr<LaneRegistryPort> lanes = nullptr)
      : metrics_(std::move(metrics)),
        offline_(offline),
        storage_(storage),
        lanes_(lanes ? std::move(lanes) : PipelineStandIns::noLanes()) {}
  std::optional<TransportResult> shortCircuit(const platform::UrlRequest& request) override;
  bool answerLater(const platform::UrlRequest& request, Answer answer) override;

 private:
  // The known endpoint of a request the offline state concerns (not the start request), with
  // whether a captive portal is suspected.
  std::optional<Endpoint> affected(const platform::UrlRequest& request, bool& captive) const;

  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  OfflineModeManaging& offline_;
  BatchStorageProtocol& storage_;
  const std::shared_ptr<LaneRegistryPort> lanes_;
};

// While the configuration in force (`configuration`) has batching on: a request whose endpoint
// supports batching is queued (reason "batching") and `eventAdded` (the upload coordinator's word)
// is told once its file exists. Never queued: requests marked to bypass the bundle queue, unknown
// paths, the start request and "/sdk/remote-config".
class BatchingInterceptor final : public Interceptor {
 public:
  // Told after `event` was written to its lane's queue, on the queue's acknowledgement thread;
  // returns at once (it may start an upload).
  using EventAdded = std::function<void(const BatchableEvent& event)>;

  // `configuration` and `storage` must outlive the stage; its executions and queued requests count
  // in `metrics` (never null). `eventAdded` none: nobody is told. A request without a lane stamp is
  // queued under the current lane of `lanes` (none: under no lane).
  BatchingInterceptor(std::shared_ptr<NetworkingPipelineMetrics> metrics,
                      const ConfigurationInForce& configuration, BatchStorageProtocol& storage,
                      EventAdded eventAdded = {}, std::shared_ptr<LaneRegistryPort> lanes = nullptr)
      : metrics_(std::move(metrics)),
        configuration_(configuration),
        storage_(storage),
        eventAdded_(std::move(eventAdded)),
        lanes_(lanes ? std::move(lanes) : PipelineStandIns::noLanes()) {}
  bool answerLater(const platform::UrlRequest& request, Answer answer) override;

 private:
  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  const ConfigurationInForce& configuration_;
  BatchStorageProtocol& storage_;
  const EventAdded eventAdded_;
  const std::shared_ptr<LaneRegistryPort> lanes_;
};

}  // namespace vernalo
