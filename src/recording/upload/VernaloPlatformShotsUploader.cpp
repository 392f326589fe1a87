/*
 * Posts one batch of screen recording data and reports how it ended, together with a count of
 * sends. A batch is stamped with the current erasure and stop counts on the calling thread, then
 * checked, built and posted from the queue. The request passes the interceptors, the send budget,
 * the retry layer and finally a gate that compares the stamp again before each attempt. A changed
 * erasure count ends the batch without settling it, while a changed stop count settles it as held.
 * The erasure count and the counters of each post share one lock, and the callbacks of a post
 * refer to the uploader only weakly.
 */
#include "recording/upload/VernaloPlatformShotsUploader.hpp"

#include <algorithm>
#include <chrono>

#include "api/Endpoint.hpp"
#include "core/log/SdkLogger.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "pipeline/AuthInterceptor.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/RequestBuilder.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/net/PlatformError.hpp"
#include "recording/upload/VernaloBudgetedShotsTransport.hpp"
#include "recording/upload/VernaloErasureGatedTransport.hpp"
#include "recording/upload/VernaloShotsRequestBody.hpp"
#include "upload/BatchMessages.hpp"

namespace vernalo {

namespace {

constexpr const char* kHeldByStop =
    "Screen recording upload held: the app stopped the SDK; the batch stays queued";

double platformUptime() {
  return std::chrono::duration<double>(platform::Clock::shared()->uptime()).count();
}

// For a post that went into the pipeline: 0 counted answers are reported as 1, and 3 stay 3.
int sendsAtLeastOne(std::int64_t answered) {
  return static_cast<int>(std::max<std::int64_t>(answered, 1));
}

// A POST of `body` (taken over) to `endpoint` on `lane` (none: the stored API base URL), stamped
// with its lane.
std::optional<platform::UrlRequest> postTo(
    const Endpoint& endpoint, std::string body, const std::optional<VernaloLane>& lane,
    const VernaloPlatformShotsUploader::CurrentLaneId& currentLaneId) {
  auto url = RequestBuilder::makeURL(
      endpoint, lane ? std::optional<std::string>(lane->endpoint) : std::nullopt);
  // Without a base the builder answers the bare path, which names no server.
  if (!url || url->isRelative()) return std::nullopt;
  platform::UrlRequest request(std::move(*url));
  request.setTimeoutInterval(platform::kDefaultRequestTimeout);
  request.setMethod(httpToken(HttpMethod::Post));
  request.setBody(std::move(body));
  // The id of an explicit lane wins. Without a lane the current id is asked for while the request
  // is being built, and if there is none the request goes out unstamped.
  std::optional<std::string> laneId;
  if (lane) {
    laneId = lane->id();
  } else if (currentLaneId) {
    laneId = currentLaneId();
  }
  if (laneId) request = VernaloRequestStamp::stamp(std::move(request), *laneId);
  return request;
}

}  // namespace

// The counters one post shares between its callbacks; guarded by the uploader's lock.
struct VernaloPlatformShotsUploader::PostCounters {
  // Includes attempts the gate refused, since those are answered too, but not the answer that
  // follows a 401.
  std::int64_t answered = 0;
  // Attempts the gate turned away; taken off the answered ones when a stop ended the post.
  std::int64_t refused = 0;
  bool previousWas401 = false;
  // A retry was not made because its wait would end after the hold.
  bool waitRefused = false;
};

// The uploader must be owned by a shared_ptr from the start, because send and post derive strong
// and weak references from it.
std::shared_ptr<VernaloPlatformShotsUploader> VernaloPlatformShotsUploader::make(
    BaseTransport baseTransport, ApplyResponse applyResponse, MakeRequest makeRequest,
    Interceptors interceptors, MakeLayerOne makeLayerOne, Stops stops,
    std::shared_ptr<platform::DispatchQueue> queue, Uptime uptime) {
  return std::shared_ptr<VernaloPlatformShotsUploader>(new VernaloPlatformShotsUploader(
      std::move(baseTransport), std::move(applyResponse), std::move(makeRequest),
      std::move(interceptors), std::move(makeLayerOne), std::move(stops), std::move(queue),
      std::move(uptime)));
}

// An empty queue, stop counter or clock is replaced by a serial utility queue, a count that stays
// 0, and the platform uptime. A missing request builder or interceptor list is handled where it is
// used. The base transport, the answer handler and the retry layer factory are called without a
// check, so they have to be given.
VernaloPlatformShotsUploader::VernaloPlatformShotsUploader(
    BaseTransport baseTransport, ApplyResponse applyResponse, MakeRequest makeRequest,
    Interceptors interceptors, MakeLayerOne makeLayerOne, Stops stops,
    std::shared_ptr<platform::DispatchQueue> queue, Uptime uptime)
    : queue_(queue ? std::move(queue)
                   : platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::serial,
                                                     platform::Qos::utility)),
      baseTransport_(std::move(baseTransport)),
      applyResponse_(std::move(applyResponse)),
      makeRequest_(std::move(makeRequest)),
      interceptors_(std::move(interceptors)),
      makeLayerOne_(std::move(makeLayerOne)),
      stops_(stops ? std::move(stops) : Stops([] { return std::uint64_t{0}; })),
      uptime_(uptime ? std::move(uptime) : Uptime(&platformUptime)) {}

std::shared_ptr<VernaloPlatformShotsUploader> VernaloPlatformShotsUploader::forLane(
    const std::optional<VernaloLane>& lane, bool isCurrent, const Port& port,
    std::optional<std::uint64_t> stop) {
  // The current lane is handed on as none, which makes postTo use the stored API base URL and the
  // current lane id instead of fixed values.
  const std::optional<VernaloLane> handedOn = isCurrent ? std::nullopt : lane;
  BaseTransport baseTransport = [base = port.baseTransport, handedOn] { return base(handedOn); };
  // Answers from a lane that is not the current one are dropped here, so they cannot change what
  // the current lane applies.
  ApplyResponse applyResponse = isCurrent && port.applyResponse
                                    ? port.applyResponse
                                    : ApplyResponse([](const std::string&) {});
  RetryingTransport::PermitsSend permits =
      port.permitsSend
          ? port.permitsSend
          : RetryingTransport::PermitsSend([](const platform::UrlRequest&) { return true; });
  MakeLayerOne makeLayerOne = [permits, isOffline = port.isOffline, stop, metrics = port.metrics](
                                  std::shared_ptr<TransportProtocol> transport,
                                  std::int64_t attempts,
                                  RetryingTransport::PermitsWait permitsWait) {
    // An upload made for a stop gets a single attempt, whatever budget the caller asks for.
    return RetryingTransport::make(std::move(transport), RetryPolicy::standard(stop ? 1 : attempts),
                                   permits, isOffline, std::move(permitsWait), metrics);
  };
  // With a constant count, the stop this upload belongs to never makes its own stamp look
  // outdated. Other uploads follow the real counter and are held once it changes.
  Stops stops = stop ? Stops([] { return std::uint64_t{0}; }) : port.stops;
  return make(std::move(baseTransport), std::move(applyResponse),
              productionRequestBuilder(handedOn, stop, port.currentLaneId), port.interceptors,
              std::move(makeLayerOne), std::move(stops));
}

VernaloPlatformShotsUploader::Interceptors VernaloPlatformShotsUploader::defaultInterceptors(
    std::shared_ptr<NetworkingPipelineMetrics> metrics, std::shared_ptr<VernaloSessionGate> gate,
    std::shared_ptr<LaneRegistryPort> lanes, std::shared_ptr<LaneRefresherPort> refresher) {
  // The returned function runs once per post, so each post gets its own interceptor objects while
  // the metrics, gate, lanes and refresher are shared.
  return [metrics = std::move(metrics), gate = std::move(gate), lanes = std::move(lanes),
          refresher = std::move(refresher)] {
    return std::vector<std::shared_ptr<Interceptor>>{
        std::make_shared<RequestIdInterceptor>(metrics, kRequestIdHeaderName),
        std::make_shared<HeadersInterceptor>(),
        std::make_shared<AuthInterceptor>(metrics, gate, lanes, refresher),
    };
  };
}

// Takes the lock itself, so callers in this code use it only while they do not hold the lock.
std::int64_t VernaloPlatformShotsUploader::erasures() const {
  std::lock_guard lock(lock_);
  return erasures_;
}

// The gate calls this before each attempt, so an erasure or a stop also ends retries of a post
// already under way.
bool VernaloPlatformShotsUploader::stillWanted(const SendStamp& stamp) {
  return erasures() == stamp.erasures && stops_() == stamp.stops;
}

// Outdates every stamp taken so far without tracking the posts: one stamped at 4 is unwanted once
// the count is 5. Batches sent afterwards take the new count and go ahead.
void VernaloPlatformShotsUploader::abandon() {
  std::lock_guard lock(lock_);
  ++erasures_;
}

void VernaloPlatformShotsUploader::send(VernaloShotsUpload upload, SendAnswered onSendAnswered,
                                        Settled onSettled) {
  // Taken before the hop to the queue, so that an erasure or a stop while the batch waits there is
  // still noticed. The hold also starts here, so time spent in the queue uses it up.
  SendStamp stamp{erasures(), stops_(), uptime_() + kHoldSeconds};
  // The strong reference keeps the uploader alive until start has run; after that the post holds
  // only weak ones.
  queue_->async([self = shared_from_this(), upload = std::move(upload), stamp,
                 onSendAnswered = std::move(onSendAnswered), onSettled = std::move(onSettled)] {
    self->start(upload, stamp, onSendAnswered, onSettled);
  });
}

void VernaloPlatformShotsUploader::start(const VernaloShotsUpload& upload, const SendStamp& stamp,
                                         const SendAnswered& onSendAnswered,
                                         const Settled& onSettled) {
  // Erasure is checked before the stop because it must win: an erased batch gets no callback at
  // all, whereas a stopped one is settled with 0 sends.
  if (erasures() != stamp.erasures) return;
  if (stops_() != stamp.stops) {
    lr.info(kHeldByStop);
    onSettled({VernaloShotsAnswer::transportFailure(true), 0});
    return;
  }
  std::string built = body(upload);
  // Measured on the finished body, wrapper included, and reaching the cap exactly already counts
  // as over. The direct path has no such limit here.
  if (upload.path == VernaloUploadPath::bundle && built.size() >= kBundleCapBytes) {
    lr.info([&] {
      return "Screen recording bundle of " + std::to_string(built.size()) +
             " bytes is at or over the cap; resizing before any send";
    });
    onSettled({VernaloShotsAnswer::overBundleCap(), 0});
    return;
  }
  auto request = makeRequest_ ? makeRequest_(std::move(built), upload) : std::nullopt;
  // Covers a missing builder as well as one that gives none. Nothing was sent, so the count is 0,
  // and the failure is not marked as offline.
  if (!request) {
    lr.error("Screen recording upload could not build a request; the batch stays queued");
    onSettled({VernaloShotsAnswer::transportFailure(false), 0});
    return;
  }
  post(std::move(*request), upload.path == VernaloUploadPath::direct, stamp, onSendAnswered,
       onSettled);
}

// Builds the innermost layer of a post around a base transport fetched anew for it. Once the
// uploader is gone the gate refuses every attempt, and the refusal is then no longer counted.
std::shared_ptr<TransportProtocol> VernaloPlatformShotsUploader::gatedBase(
    const SendStamp& stamp, const std::shared_ptr<PostCounters>& counters) {
  std::weak_ptr<VernaloPlatformShotsUploader> weak = weak_from_this();
  return std::make_shared<VernaloErasureGatedTransport>(
      baseTransport_(),
      [weak, stamp] {
        auto self = weak.lock();
        return self && self->stillWanted(stamp);
      },
      [weak, counters] {
        if (auto self = weak.lock()) {
          std::lock_guard lock(self->lock_);
          ++counters->refused;
        }
      });
}

void VernaloPlatformShotsUploader::post(platform::UrlRequest request, bool appliesAnswer,
                                        const SendStamp& stamp, SendAnswered onSendAnswered,
                                        Settled onSettled) {
  // Shared ownership, because the callbacks that use the counters can run after this method has
  // returned.
  auto counters = std::make_shared<PostCounters>();
  std::weak_ptr<VernaloPlatformShotsUploader> weak = weak_from_this();
  std::shared_ptr<TransportProtocol> gated = gatedBase(stamp, counters);

  // A retry may wait only while the batch is still held out of planning.
  RetryingTransport::PermitsWait permitsWait = [weak, counters,
                                                holdEndsAt = stamp.holdEndsAt](double wait) {
    auto self = weak.lock();
    if (!self) return true;  // the gate refuses the attempt anyway
    // With a hold that ends at 500, at uptime 480 a wait of 20 is allowed and one of 21 is
    // refused.
    if (self->uptime_() + wait <= holdEndsAt) return true;
    std::lock_guard lock(self->lock_);
    counters->waitRefused = true;
    return false;
  };
  // The budget layer receives this retry layer and a factory for others with a different number of
  // attempts. All of them sit on the same gate and ask the same wait rule, so refusals and refused
  // waits reach the same counters whichever layer made the attempt.
  std::shared_ptr<TransportProtocol> shared = makeLayerOne_(gated, kSendBudget, permitsWait);
  auto budgeted = VernaloBudgetedShotsTransport::make(
      std::move(shared), kSendBudget,
      [makeLayerOne = makeLayerOne_, gated, permitsWait](std::int64_t attempts) {
        return makeLayerOne(gated, attempts, permitsWait);
      });
  auto pipeline = NetworkingPipeline::make(
      interceptors_ ? interceptors_() : std::vector<std::shared_ptr<Interceptor>>{},
      std::move(budgeted));

  SendAnsweredHandler answered = [weak, counters, onSendAnswered = std::move(onSendAnswered)](
                                     const VernaloTransportSendAnswer& answer) {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->lock_);
      // The answer after a 401 is the pipeline's one resend with a fresh authorisation: not
      // counted, so the 401 and its resend count as one send.
      if (counters->previousWas401) {
        counters->previousWas401 = false;
      } else {
        ++counters->answered;
      }
      // Set only after the counting above, so that it affects the next answer and not this one:
      // 500, 401 and 200 in a row bring the count to 1, 2 and still 2.
      counters->previousWas401 = answer.statusCode == 401;
    }
    // Called with the lock released, so the handler may call back into the uploader.
    if (onSendAnswered) onSendAnswered();
  };

  TransportCompletion completion = [weak, counters, stamp, appliesAnswer,
                                    onSettled = std::move(onSettled)](TransportResult result) {
    auto self = weak.lock();
    // The erasure check is repeated because the count may have changed during the post; an answer
    // that arrives afterwards is neither applied nor settled.
    if (!self || self->erasures() != stamp.erasures) return;
    PostCounters seen;
    {
      std::lock_guard lock(self->lock_);
      // Copied under the lock so that the settling callbacks below run without it.
      seen = *counters;
    }
    // Only a failure is put down to the stop; a response that still came in is treated as usual
    // below. Refused attempts never reached the base transport, so 2 answered with 1 refused count
    // as 1 send, and the result is kept from going below 0.
    if (!result && self->stops_() != stamp.stops) {
      lr.info(kHeldByStop);
      onSettled({VernaloShotsAnswer::transportFailure(true),
                 static_cast<int>(std::max<std::int64_t>(seen.answered - seen.refused, 0))});
      return;
    }
    // Comes before the look at the result, so a post whose retry was refused settles as a failure
    // even when its last answer carried a status.
    if (seen.waitRefused) {
      onSettled({VernaloShotsAnswer::transportFailure(false), sendsAtLeastOne(seen.answered)});
      return;
    }
    if (!result) {
      onSettled({VernaloShotsAnswer::transportFailure(isOffline(result.error())),
                 sendsAtLeastOne(seen.answered)});
      return;
    }
    const auto status = result->response.statusCode();
    // Applied before settling, so the handler has seen the body by the time the owner of the batch
    // learns the outcome. Bundle answers and statuses outside 200 to 299 are never applied.
    if (appliesAnswer && status >= 200 && status <= 299) self->applyResponse_(result->body);
    onSettled(
        {VernaloShotsAnswer::status(static_cast<int>(status)), sendsAtLeastOne(seen.answered)});
  };
  pipeline->execute(std::move(request), std::move(answered), std::move(completion));
}

// Both paths carry the same payload; a bundle only wraps it in a prefix and a suffix. The estimate
// serves to reserve memory in advance, so a wrong one would cost a reallocation and not change the
// bytes.
std::string VernaloPlatformShotsUploader::body(const VernaloShotsUpload& upload) {
  std::string made;
  const std::size_t estimate = VernaloShotsRequestBody::byteCount(upload.items, upload.state);
  if (upload.path == VernaloUploadPath::direct) {
    made.reserve(estimate);
    VernaloShotsRequestBody::write(upload.items, upload.state, made);
    return made;
  }
  const std::string prefix =
      VernaloBundleRequestBody::prefix(upload.requestId, upload.messageTimestampMs);
  made.reserve(estimate + prefix.size() + VernaloBundleRequestBody::suffix.size());
  made.append(prefix);
  VernaloShotsRequestBody::write(upload.items, upload.state, made);
  made.append(VernaloBundleRequestBody::suffix);
  return made;
}

VernaloPlatformShotsUploader::MakeRequest VernaloPlatformShotsUploader::productionRequestBuilder(
    const std::optional<VernaloLane>& lane, std::optional<std::uint64_t> stop,
    CurrentLaneId currentLaneId) {
  // Captures the lane by value, since the builder is kept and called after the reference passed in
  // may have ended.
  return [lane, stop, currentLaneId = std::move(currentLaneId)](
             std::string body,
             const VernaloShotsUpload& upload) -> std::optional<platform::UrlRequest> {
    auto request = upload.path == VernaloUploadPath::direct
                       ? shotsRequest(std::move(body), upload.requestId, lane, currentLaneId)
                       : bundleRequest(std::move(body), upload.bundleId, lane, currentLaneId);
    // Marked last, on the finished request, and only for an upload made for a stop.
    if (request && stop) request = VernaloRequestStamp::markStopFlush(std::move(*request), *stop);
    return request;
  };
}

std::optional<platform::UrlRequest> VernaloPlatformShotsUploader::shotsRequest(
    std::string body, const std::string& requestId, const std::optional<VernaloLane>& lane,
    const CurrentLaneId& currentLaneId) {
  auto request = postTo(APIEndpoint::ScreenRecordingShots(), std::move(body), lane, currentLaneId);
  // The id comes from the upload and not from this call, so building the same upload again sends
  // the same id.
  if (request) request->setValue(requestId, kRequestIdHeaderName);
  return request;
}

std::optional<platform::UrlRequest> VernaloPlatformShotsUploader::bundleRequest(
    std::string body, const std::string& bundleId, const std::optional<VernaloLane>& lane,
    const CurrentLaneId& currentLaneId) {
  // Read before the body is moved into the request, because a moved-from string no longer has a
  // dependable size.
  const std::size_t size = body.size();
  auto request = postTo(APIEndpoint::BatchIngestion(), std::move(body), lane, currentLaneId);
  if (!request) return request;
  // The bundle id serves as both request id and batch id, so a bundle that is sent again can be
  // matched with its earlier send.
  request->setValue(bundleId, kRequestIdHeaderName);
  request->setValue(bundleId, BatchMessages::kBatchIdHeader);
  request->setValue("1", BatchMessages::kBatchCountHeader);
  request->setValue(std::to_string(size), BatchMessages::kBatchSizeHeader);
  request->setValue(kUploadTrigger, BatchMessages::kUploadTriggerHeader);
  return request;
}

// True for exactly one cause, the URL error that reports no internet connection. A timeout, or a
// network error without an underlying cause, gives false. The domain is compared too, because the
// same number can mean something else in another domain.
bool VernaloPlatformShotsUploader::isOffline(const SimplifiedAPIError& error) {
  const auto& underlying = error.underlying();
  return error.kind() == SimplifiedAPIError::Kind::networkError && underlying &&
         underlying->domain == platform::kUrlErrorDomain &&
         underlying->code ==
             static_cast<std::int64_t>(platform::UrlErrorCode::notConnectedToInternet);
}

}  // namespace vernalo
