#include "pipeline/QueueingInterceptors.hpp"

#include "api/Endpoint.hpp"
#include "api/ErrorMapper.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/network/RequestBodyState.hpp"
#include "events/storage/EventConverter.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "platform/net/PlatformError.hpp"

namespace vernalo {
namespace {

constexpr const char* kRemoteConfigPath = "/sdk/remote-config";
// The domains under which queue failures travel inside a SimplifiedAPIError.
constexpr const char* kBatchStorageErrorDomain = "VernaloSDK.BatchStorageError";
constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";

std::optional<Endpoint> endpointOf(const platform::UrlRequest& request) {
  return EndpointFactory::from(request.url()->path(), request.effectiveMethod());
}

// A failure of the queue's own travels as that error (a network error to the caller, as every error
// that is not the API's own); a file error as an encoding error carrying it.
SimplifiedAPIError storeFailure(const BatchStorageFailure& failure, const char* stage) {
  if (const auto* own = std::get_if<BatchStorageError>(&failure)) {
    ln.error([&] { return std::string(stage) + " storage error: " + own->description(); });
    // Not a URL error: the configuration plays no part in its mapping.
    return ErrorMapper::mapTransportError(
        UnderlyingError::make(kBatchStorageErrorDomain, static_cast<std::int64_t>(own->kind),
                              own->description()),
        static_cast<const SdkConfiguration*>(nullptr));
  }
  const auto& file = std::get<platform::FileError>(failure);
  ln.error([&] { return std::string(stage) + " error: " + file.message; });
  return SimplifiedAPIError::encodingError(
      UnderlyingError::make(kPosixErrorDomain, file.code, file.message));
}

// Hands the request to the queue as a queued event of its stamped lane (else the current lane of
// `lanes`); `then` gets the event as stored once it is durable, or the failure, on the queue's
// acknowledgement thread. Nothing waits for the disk meanwhile.
void queueLater(const Endpoint& endpoint, const platform::UrlRequest& request,
                BatchStorageProtocol& storage, LaneRegistryPort& lanes, const char* stage,
                std::function<void(std::expected<BatchableEvent, SimplifiedAPIError>)> then) {
  auto lane = RequestStampReader::laneId(request);
  if (!lane) lane = lanes.currentLaneId();
  auto made = EventConverter::createWithStateId(
      endpoint, request.body(), lane, storage.maxEventAge(), RequestBodyState::of(request));
  storage.storeLater(std::move(made.event), std::move(made.stateId),
                     [stage, then = std::move(then)](BatchEventStorage::Stored stored) {
                       if (!stored) {
                         then(std::unexpected(storeFailure(stored.error(), stage)));
                       } else {
                         then(std::move(*stored));
                       }
                     });
}

TransportResult answered(const platform::UrlRequest& request, const std::string& reason) {
  auto response = SyntheticQueuedAnswer::make(request, reason);
  if (!response) return std::unexpected(SimplifiedAPIError::invalidResponse());
  return TransportAnswer{std::string(), std::move(*response)};
}

}  // namespace

std::optional<Endpoint> OfflineInterceptor::affected(const platform::UrlRequest& request,
                                                     bool& captive) const {
  if (!request.url()) return std::nullopt;
  captive = offline_.isCaptivePortalSuspected();
  if (!captive && !offline_.isOffline()) return std::nullopt;
  auto endpoint = endpointOf(request);
  if (!endpoint || endpoint->isStartRequest) return std::nullopt;
  return endpoint;
}

std::optional<TransportResult> OfflineInterceptor::shortCircuit(
    const platform::UrlRequest& request) {
  bool captive = false;
  auto endpoint = affected(request, captive);
  if (!endpoint || endpoint->canCollectOffline) return std::nullopt;
  const std::string path = request.url()->path();
  metrics_->recordInterceptorExecution(InterceptorType::offline);
  ln.verbose([&] {
    return "OfflineInterceptor failing fast for non-collectible path while offline/captive: " +
           path;
  });
  const auto code = platform::UrlErrorCode::notConnectedToInternet;
  return std::unexpected(SimplifiedAPIError::networkError(
      UnderlyingError::make(platform::kUrlErrorDomain, static_cast<std::int64_t>(code),
                            platform::urlErrorDescription(code))));
}

bool OfflineInterceptor::answerLater(const platform::UrlRequest& request, Answer answer) {
  bool captive = false;
  auto endpoint = affected(request, captive);
  if (!endpoint || !endpoint->canCollectOffline) return false;
  std::string reason = captive ? "captive-portal" : "offline";
  // The answer is made now, from the request as it is, so the wait for the disk holds the answer
  // and the path, not a copy of the whole request with its body.
  queueLater(*endpoint, request, storage_, *lanes_, "OfflineInterceptor",
             [result = answered(request, reason), path = request.url()->path(),
              reason = std::move(reason), answer = std::move(answer),
              metrics = metrics_](std::expected<BatchableEvent, SimplifiedAPIError> event) mutable {
               if (!event) return answer(std::unexpected(event.error()));
               if (result) {
                 metrics->recordInterceptorExecution(InterceptorType::offline);
                 metrics->recordQueuedEvent(reason, path);
                 ln.verbose([&] {
                   return "OfflineInterceptor short-circuited with synthetic 202 for path: " +
                          path + " reason=" + reason;
                 });
               }
               answer(std::move(result));
             });
  return true;
}

bool BatchingInterceptor::answerLater(const platform::UrlRequest& request, Answer answer) {
  if (!configuration_.current()->networking.batchingEnabled) return false;
  if (VernaloBundleQueueBypass::isMarked(request) || !request.url()) return false;
  auto endpoint = endpointOf(request);
  if (!endpoint || endpoint->isStartRequest) return false;
  if (request.url()->path() == kRemoteConfigPath || !endpoint->supportsBatching) return false;

  queueLater(*endpoint, request, storage_, *lanes_, "BatchingInterceptor",
             [result = answered(request, "batching"), path = request.url()->path(),
              answer = std::move(answer), eventAdded = eventAdded_,
              metrics = metrics_](std::expected<BatchableEvent, SimplifiedAPIError> event) mutable {
               if (!event) return answer(std::unexpected(event.error()));
               if (eventAdded) eventAdded(*event);
               if (result) {
                 metrics->recordInterceptorExecution(InterceptorType::batching);
                 metrics->recordQueuedEvent("batching", path);
                 ln.verbose([&] {
                   return "BatchingInterceptor short-circuited with synthetic 202 for path: " +
                          path;
                 });
               }
               answer(std::move(result));
             });
  return true;
}

}  // namespace vernalo
