/*
 * Picks a token source and a refresh path for each request from its stamps. On the way out, hold
 * parks a request only when the gate is its source and has no token; otherwise willSend writes the
 * header. On the way back, didReceive marks a 401, and handleUnauthorized passes the token that
 * was sent to the matching refresher. Stamps are read again in each call, so the object keeps no
 * request state.
 */
#include "pipeline/AuthInterceptor.hpp"

#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"

namespace vernalo {
namespace {

constexpr const char* kAuthorization = "Authorization";
constexpr std::string_view kBearer = "Bearer ";

}  // namespace

// Members initialise in declaration order, so gate_ is already set when lanes_ falls back on it;
// the gate parameter has been moved from by then.
AuthInterceptor::AuthInterceptor(std::shared_ptr<NetworkingPipelineMetrics> metrics,
                                 std::shared_ptr<VernaloSessionGate> gate,
                                 std::shared_ptr<LaneRegistryPort> lanes,
                                 std::shared_ptr<LaneRefresherPort> refresher)
    : metrics_(std::move(metrics)),
      gate_(std::move(gate)),
      lanes_(lanes ? std::move(lanes) : gate_->laneRegistry()),
      refresher_(refresher ? std::move(refresher) : LaneRefresherPort::none()) {}

std::optional<std::string> AuthInterceptor::oldLaneStamp(
    const platform::UrlRequest& request) const {
  auto laneId = RequestStampReader::laneId(request);
  if (!laneId || lanes_->isCurrent(laneId)) return std::nullopt;
  return laneId;
}

std::optional<std::string> AuthInterceptor::token(const platform::UrlRequest& request) const {
  // An old lane's token is used as stored, an empty one included.
  if (auto oldLane = oldLaneStamp(request)) return lanes_->oldLaneToken(*oldLane);
  // Reached only when the lane is not an old one: with both stamps the old lane's token wins,
  // whereas handleUnauthorized looks at the stop stamp first.
  if (auto stop = RequestStampReader::stopFlush(request)) return gate_->tokenForStopFlush(*stop);
  return gate_->tokenIfOpen();
}

platform::UrlRequest AuthInterceptor::willSend(platform::UrlRequest request) {
  if (VernaloSessionGate::isSessionsRequest(request)) return request;
  auto found = token(request);
  if (!found) return request;
  request.setValue(std::string(kBearer) + *found, kAuthorization);
  metrics_->recordInterceptorExecution(InterceptorType::auth);
  return request;
}

bool AuthInterceptor::hold(const platform::UrlRequest& request, Resume resume, Keep keep) {
  if (VernaloSessionGate::isSessionsRequest(request)) return false;
  if (RequestStampReader::stopFlush(request)) return false;
  if (oldLaneStamp(request)) return false;
  if (gate_->tokenIfOpen()) return false;
  // The pipeline's resume runs willSend again, which then finds the token.
  gate_->whenOpen(
      request, [resume = std::move(resume)](const std::string&) { resume(); }, std::move(keep));
  return true;
}

void AuthInterceptor::refreshLane(const PipelineLane& lane, const platform::UrlRequest& request,
                                  const std::optional<std::string>& staleToken,
                                  std::optional<std::uint64_t> stop, Decide decide) const {
  // The session id comes from the request's own body; a request without a body passes an empty
  // string.
  refresher_->refresh(
      LaneRefresherPort::Refresh{lane.endpoint, lane.appKey,
                                 LaneRefresherPort::stateSessionId(request.body().value_or("")),
                                 staleToken, stop},
      std::move(decide));
}

bool AuthInterceptor::handleUnauthorized(const platform::UrlRequest& request, Decide decide) {
  std::optional<std::string> staleToken = request.value(kAuthorization);
  // "Bearer abc" becomes "abc", the bare form the refreshers take; a request sent without the
  // header gives none.
  if (staleToken && staleToken->starts_with(kBearer)) staleToken->erase(0, kBearer.size());
  const auto laneId = RequestStampReader::laneId(request);
  const auto stop = RequestStampReader::stopFlush(request);

  if (!stop) {
    if (auto oldLane = oldLaneStamp(request)) {
      // An old lane with no record in the registry falls through to the gate's refresh.
      if (auto lane = lanes_->lane(*oldLane)) {
        refreshLane(*lane, request, staleToken, std::nullopt, std::move(decide));
        return true;
      }
    }
    gate_->refresh(staleToken, std::move(decide));
    return true;
  }

  // A stamp of 7 passes only while the gate's window is also 7; otherwise the 401 stands and
  // nothing is refreshed.
  if (gate_->stopWindow() != *stop) {
    decide(false);
    return true;
  }
  // The stamped lane comes first, then the current one; with neither there is nothing to refresh.
  std::optional<PipelineLane> lane;
  if (laneId) lane = lanes_->lane(*laneId);
  if (!lane) lane = lanes_->currentLane();
  if (!lane) {
    decide(false);
    return true;
  }
  refreshLane(*lane, request, staleToken, stop, std::move(decide));
  return true;
}

TransportAnswer AuthInterceptor::didReceive(TransportAnswer answer) {
  const auto& response = answer.response;
  // Rebuilding needs the URL, so a 401 without one goes back unmarked.
  if (response.statusCode() != 401 || !response.url()) return answer;
  platform::HttpHeaders headers = response.headers();
  headers.set(NetworkingPipeline::kInternalAuthRetryHeader, "1");
  answer.response = platform::HttpUrlResponse(response.url(), 401, "HTTP/1.1", std::move(headers));
  return answer;
}

}  // namespace vernalo
