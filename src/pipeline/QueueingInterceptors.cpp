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
#include "pipeline/RequestInterceptors.hpp"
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

// What a queued request's synthetic answer is made of, kept while the disk writes its record in
// place of the answer itself (or of the request): its URL's text and its request id.
struct AnswerHead {
  std::string url;
  std::optional<std::string> requestId;

  static AnswerHead of(const platform::UrlRequest& request) {
    return AnswerHead{request.url()->absoluteString(), request.value(kRequestIdHeaderName)};
  }
  // The synthetic queued answer with `reason` (see SyntheticQueuedAnswer), and its URL's path.
  TransportResult answered(const std::string& reason, std::string& path) {
    auto parsed = platform::Url::parse(url);
    if (!parsed) return std::unexpected(SimplifiedAPIError::invalidResponse());
    path = parsed->path();
    return TransportAnswer{std::string(),
                           SyntheticQueuedAnswer::make(*parsed, std::move(requestId), reason)};
  }
};

// Hands the request to the queue as a queued event of its stamped lane (else the current lane of
// `lanes`); `then` gets the event as stored once it is durable, or the failure, on the queue's
// acknowledgement thread. Nothing waits for the disk meanwhile, and nothing of the request but the
// record waits with `then`.
template <class Then>
void queueLater(const Endpoint& endpoint, const platform::UrlRequest& request,
                BatchStorageProtocol& storage, LaneRegistryPort& lanes, const char* stage,
                Then then) {
  auto lane = RequestStampReader::laneId(request);
  if (!lane) lane = lanes.currentLaneId();
  auto made = EventConverter::createWithStateId(
      endpoint, request.body(), lane, storage.maxEventAge(), RequestBodyState::of(request));
  storage.storeLater(std::move(made.event), std::move(made.stateId),
                     [stage, then = std::move(then)](BatchEventStorage::Stored stored) mutable {
                       if (!stored) {
                         then(std::unexpected(storeFailure(stored.error(), stage)));
                       } else {
                         then(std::move(*stored));
                       }
                     });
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
  // The wait for the disk holds the answer's makings, not a copy of the request or of its answer.
  // `this` is safe there: `answer` holds the run, and the run the pipeline and its stages.
  queueLater(*endpoint, request, storage_, *lanes_, "OfflineInterceptor",
             [this, head = AnswerHead::of(request), captive, answer = std::move(answer)](
                 std::expected<BatchableEvent, SimplifiedAPIError> event) mutable {
               if (!event) return answer(std::unexpected(event.error()));
               const std::string reason = captive ? "captive-portal" : "offline";
               std::string path;
               auto result = head.answered(reason, path);
               if (result) {
                 metrics_->recordInterceptorExecution(InterceptorType::offline);
                 metrics_->recordQueuedEvent(reason, path);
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

  // As the offline stage: the wait for the disk holds the record and the answer's makings only.
  queueLater(*endpoint, request, storage_, *lanes_, "BatchingInterceptor",
             [this, head = AnswerHead::of(request), answer = std::move(answer)](
                 std::expected<BatchableEvent, SimplifiedAPIError> event) mutable {
               if (!event) return answer(std::unexpected(event.error()));
               if (eventAdded_) eventAdded_(*event);
               std::string path;
               auto result = head.answered("batching", path);
               if (result) {
                 metrics_->recordInterceptorExecution(InterceptorType::batching);
                 metrics_->recordQueuedEvent("batching", path);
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
