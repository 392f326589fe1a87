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
// place of the answer itself (or of the request): its URL's text and its request id, in one text.
class AnswerHead {
 public:
  explicit AnswerHead(const platform::UrlRequest& request)
      : text_(request.url()->absoluteString()) {
    if (auto requestId = request.value(kRequestIdHeaderName)) {
      idAt_ = text_.size();
      text_ += *requestId;
    }
  }
  // The synthetic queued answer with `reason` (see SyntheticQueuedAnswer), and its URL's path.
  TransportResult answered(const std::string& reason, std::string& path) const {
    auto parsed = platform::Url::parse(std::string_view(text_).substr(0, idAt_));
    if (!parsed) return std::unexpected(SimplifiedAPIError::invalidResponse());
    path = parsed->path();
    std::optional<std::string> requestId;
    if (idAt_ != std::string::npos) requestId = text_.substr(idAt_);
    return TransportAnswer{std::string(),
                           SyntheticQueuedAnswer::make(*parsed, std::move(requestId), reason)};
  }

 private:
  std::string text_;
  std::size_t idAt_ = std::string::npos;  // where the request id begins; npos: none
};

// Hands the request to the queue as a queued event of its stamped lane (else the current lane of
// `lanes`); `done` gets the event as stored once it is durable, or the failure, on the queue's
// acknowledgement thread. Nothing waits for the disk meanwhile, and nothing of the request but the
// record and what `done` holds.
void queueLater(const Endpoint& endpoint, const platform::UrlRequest& request,
                BatchStorageProtocol& storage, LaneRegistryPort& lanes,
                BatchEventStorage::StoreDone done) {
  auto lane = RequestStampReader::laneId(request);
  if (!lane) lane = lanes.currentLaneId();
  auto made = EventConverter::createWithStateId(
      endpoint, request.body(), lane, storage.maxEventAge(), RequestBodyState::of(request));
  storage.storeLater(std::move(made.event), std::move(made.stateId), std::move(done));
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
  queueLater(*endpoint, request, storage_, *lanes_,
             [this, head = AnswerHead(request), captive,
              answer = std::move(answer)](BatchEventStorage::Stored stored) mutable {
               if (!stored) {
                 return answer(std::unexpected(storeFailure(stored.error(), "OfflineInterceptor")));
               }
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
  queueLater(
      *endpoint, request, storage_, *lanes_,
      [this, head = AnswerHead(request),
       answer = std::move(answer)](BatchEventStorage::Stored stored) mutable {
        if (!stored) {
          return answer(std::unexpected(storeFailure(stored.error(), "BatchingInterceptor")));
        }
        if (eventAdded_) eventAdded_(*stored);
        std::string path;
        auto result = head.answered("batching", path);
        if (result) {
          metrics_->recordInterceptorExecution(InterceptorType::batching);
          metrics_->recordQueuedEvent("batching", path);
          ln.verbose([&] {
            return "BatchingInterceptor short-circuited with synthetic 202 for path: " + path;
          });
        }
        answer(std::move(result));
      });
  return true;
}

}  // namespace vernalo
