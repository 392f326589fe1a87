#include "pipeline/QueueingInterceptors.hpp"

#include "api/Endpoint.hpp"
#include "api/ErrorMapper.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "events/seams/UploadCoordinatorSeam.hpp"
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

// Stores the request as a queued event of its stamped lane. A failure of the queue's own travels as
// that error (a network error to the caller, as every error that is not the API's own); a file
// error as an encoding error carrying it.
std::expected<BatchableEvent, SimplifiedAPIError> queue(const Endpoint& endpoint,
                                                        const platform::UrlRequest& request,
                                                        BatchStorageProtocol& storage,
                                                        const char* stage) {
  BatchableEvent event = EventConverter::createBatchableEvent(endpoint, request.body(),
                                                              RequestStampReader::laneId(request));
  auto stored = storage.store(event);
  if (stored) return event;
  if (const auto* own = std::get_if<BatchStorageError>(&stored.error())) {
    ln.error([&] { return std::string(stage) + " storage error: " + own->description(); });
    return std::unexpected(ErrorMapper::mapTransportError(UnderlyingError::make(
        kBatchStorageErrorDomain, static_cast<std::int64_t>(own->kind), own->description())));
  }
  const auto& file = std::get<platform::FileError>(stored.error());
  ln.error([&] { return std::string(stage) + " error: " + file.message; });
  return std::unexpected(SimplifiedAPIError::encodingError(
      UnderlyingError::make(kPosixErrorDomain, file.code, file.message)));
}

TransportResult answered(const platform::UrlRequest& request, const std::string& reason) {
  auto response = SyntheticQueuedAnswer::make(request, reason);
  if (!response) return std::unexpected(SimplifiedAPIError::invalidResponse());
  return TransportAnswer{std::string(), std::move(*response)};
}

}  // namespace

std::optional<TransportResult> OfflineInterceptor::shortCircuit(
    const platform::UrlRequest& request) {
  if (!request.url()) return std::nullopt;
  const bool captive = offline_.isCaptivePortalSuspected();
  const bool off = offline_.isOffline();
  if (!captive && !off) return std::nullopt;
  auto endpoint = endpointOf(request);
  if (!endpoint || endpoint->isStartRequest) return std::nullopt;
  const std::string path = request.url()->path();
  auto& metrics = networkingPipelineMetrics();
  if (!endpoint->canCollectOffline) {
    metrics.recordInterceptorExecution(InterceptorType::offline);
    ln.verbose([&] {
      return "OfflineInterceptor failing fast for non-collectible path while offline/captive: " +
             path;
    });
    const auto code = platform::UrlErrorCode::notConnectedToInternet;
    return std::unexpected(SimplifiedAPIError::networkError(
        UnderlyingError::make(platform::kUrlErrorDomain, static_cast<std::int64_t>(code),
                              platform::urlErrorDescription(code))));
  }
  auto event = queue(*endpoint, request, storage_, "OfflineInterceptor");
  if (!event) return std::unexpected(event.error());
  const std::string reason = captive ? "captive-portal" : "offline";
  auto result = answered(request, reason);
  if (!result) return result;
  metrics.recordInterceptorExecution(InterceptorType::offline);
  metrics.recordQueuedEvent(reason, path);
  ln.verbose([&] {
    return "OfflineInterceptor short-circuited with synthetic 202 for path: " + path +
           " reason=" + reason;
  });
  return result;
}

std::optional<TransportResult> BatchingInterceptor::shortCircuit(
    const platform::UrlRequest& request) {
  if (!ConfigurationInForce::shared().current()->networking.batchingEnabled) return std::nullopt;
  if (VernaloBundleQueueBypass::isMarked(request) || !request.url()) return std::nullopt;
  auto endpoint = endpointOf(request);
  if (!endpoint || endpoint->isStartRequest) return std::nullopt;
  const std::string path = request.url()->path();
  if (path == kRemoteConfigPath || !endpoint->supportsBatching) return std::nullopt;

  auto event = queue(*endpoint, request, storage_, "BatchingInterceptor");
  if (!event) return std::unexpected(event.error());
  UploadCoordinatorSeam::eventAdded(*event);
  auto result = answered(request, "batching");
  if (!result) return result;
  auto& metrics = networkingPipelineMetrics();
  metrics.recordInterceptorExecution(InterceptorType::batching);
  metrics.recordQueuedEvent("batching", path);
  ln.verbose(
      [&] { return "BatchingInterceptor short-circuited with synthetic 202 for path: " + path; });
  return result;
}

}  // namespace vernalo
