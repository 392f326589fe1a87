/*
 * Stamps outgoing requests, measures how long they take and ties some of them to a session. The
 * request id links the two halves of the timing: willSend notes a start time under it, and
 * didReceive looks that time up again when the answer or the failure arrives. The foreground
 * window stage works on the body instead: it writes in a session id the window already has, or
 * hands the send to the window to park.
 */
#include "pipeline/RequestInterceptors.hpp"

#include <cstdint>
#include <variant>

#include "api/RequestConfig.hpp"
#include "core/log/SdkLogger.hpp"
#include "events/storage/EventConverter.hpp"
#include "events/storage/StateMember.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/Uuid.hpp"

namespace vernalo {
namespace {

using WallTime = platform::Clock::WallTime;

WallTime now() { return platform::Clock::shared()->now(); }

}  // namespace

platform::UrlRequest RequestIdInterceptor::willSend(platform::UrlRequest request) {
  // An id already on the request stays, so whoever set it can still match on it.
  if (!request.value(headerName_)) request.setValue(platform::Uuid::randomString(), headerName_);
  if (request.url()) metrics_->recordRequestPath(request.url()->path());
  return request;
}

platform::UrlRequest HeadersInterceptor::willSend(platform::UrlRequest request) {
  RequestConfig::forEachGlobalHeader([&](std::string_view name, std::string_view value) {
    if (!request.headers().contains(name)) request.setValue(value, name);
  });
  return request;
}

platform::UrlRequest MetricsInterceptor::willSend(platform::UrlRequest request) {
  auto requestId = request.value(requestIdHeader_);
  // The start time needs a key, so an id is made here if no earlier stage set one. It is also
  // written to the request, since the answer can only be matched by echoing it.
  if (!requestId) {
    requestId = platform::Uuid::randomString();
    request.setValue(*requestId, requestIdHeader_);
  }
  metrics_->startTimes().note(*requestId, now());
  metrics_->recordInterceptorExecution(InterceptorType::metrics);
  metrics_->countRequest();
  return request;
}

TransportAnswer MetricsInterceptor::didReceive(TransportAnswer answer) {
  // Reads the answer's headers, not the request's: an answer that does not echo the id records no
  // timing.
  recordIfPossible(answer.response.headers(), std::nullopt);
  return answer;
}

void MetricsInterceptor::didReceive(const SimplifiedAPIError&,
                                    const platform::UrlRequest& request) {
  // A failure has no answer headers, so the id comes from the request that was sent.
  recordIfPossible(request.headers(), false);
}

void MetricsInterceptor::recordIfPossible(const platform::HttpHeaders& headers,
                                          std::optional<bool> success) const {
  auto requestId = headers.value(requestIdHeader_);
  if (!requestId) return;
  auto start = metrics_->startTimes().take(*requestId);
  if (!start) return;
  const std::int64_t durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now() - *start).count();
  const bool ok = success.value_or(true);
  metrics_->recordRequestTiming(durationMs, ok);
  ln.verbose([&] {
    return "MetricsInterceptor rid=" + *requestId + " durationMs=" + std::to_string(durationMs) +
           " success=" + (ok ? "true" : "false");
  });
}

VernaloForegroundWindowInterceptor::VernaloForegroundWindowInterceptor(
    std::shared_ptr<KeptRequestsPort> kept, std::shared_ptr<ForegroundWindowPort> window)
    : kept_(std::move(kept)), window_(std::move(window)) {}

platform::UrlRequest VernaloForegroundWindowInterceptor::willSend(platform::UrlRequest request) {
  if (!request.body() || !kept_->canKeep(request) || !window_->mayFillAnswered()) return request;
  auto stateId = stateIdOf(*request.body());
  if (!stateId) return request;
  const auto membership = window_->membership(*stateId);
  const auto* answered = std::get_if<ForegroundWindowMembership::Answered>(&membership);
  // Only an answered window has a session id to give, and one answered for another lane must not
  // end up in this request.
  if (!answered || answered->lane != RequestStampReader::laneId(request)) return request;
  // When filling gives nothing, the request goes out with the body it came with.
  if (auto filled = EventConverter::filling(*request.body(), answered->sessionId)) {
    request.setBody(std::move(*filled));
  }
  return request;
}

bool VernaloForegroundWindowInterceptor::hold(const platform::UrlRequest& request, Resume resume,
                                              Keep keep) {
  // Tested before the callbacks are moved away: a send the queue could not keep is never parked.
  if (!kept_->canKeep(request)) return false;
  return window_->park(request.body(), std::move(resume), std::move(keep));
}

}  // namespace vernalo
