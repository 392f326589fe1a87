/*
 * Turns an endpoint and a body into a stamped request for one lane, and builds the pipeline that
 * carries it. The request can fail for want of a server address, so the sender makes it before it
 * asks for a pipeline. The transport behind the interceptor stages depends on whether the channel
 * serves the current lane and whether it sends for a stop. A missing registry is tolerated when
 * making a request, but pipeline() dereferences the registry, the gate and the transports.
 */
#include "upload/VernaloLaneChannel.hpp"

#include <utility>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "pipeline/AuthInterceptor.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "pipeline/RequestBuilder.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "upload/UploadClientHooks.hpp"

namespace vernalo {
namespace {

constexpr std::int64_t kAttempts = 5;
constexpr std::int64_t kStopAttempts = 1;

// A transport that tells, before each request it is handed, that the request goes on.
class HandOverTransport final : public TransportProtocol {
 public:
  HandOverTransport(std::shared_ptr<TransportProtocol> base, std::function<void()> onHandOver)
      : base_(std::move(base)), onHandOver_(std::move(onHandOver)) {}
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    // Told before the request is passed on, so the ids are marked as sent before an answer can
    // come back.
    onHandOver_();
    base_->send(std::move(request), std::move(callbacks));
  }

 private:
  const std::shared_ptr<TransportProtocol> base_;
  const std::function<void()> onHandOver_;
};

// The current lane's id in `lanes`; none without a registry.
std::optional<std::string> currentLaneIdOf(VernaloLaneRegistry* lanes) {
  if (!lanes) return std::nullopt;
  return lanes->currentLaneId();
}

}  // namespace

// ---- VernaloLaneChannel ----

std::optional<platform::UrlRequest> VernaloLaneChannel::request(
    const Endpoint& endpoint, std::optional<std::string> body) const {
  // On the current channel the lane is left out, so the builder uses its own base and the stamp
  // comes from the registry; otherwise the lane supplies both.
  const std::optional<VernaloLane> urlLane = isCurrent ? std::nullopt : lane;
  auto url = RequestBuilder::makeURL(
      endpoint, urlLane ? std::optional<std::string>(urlLane->endpoint) : std::nullopt);
  // Without a base the builder answers the bare path, which names no server.
  if (!url || url->isRelative()) return std::nullopt;
  platform::UrlRequest made(std::move(*url));
  made.setTimeoutInterval(platform::kDefaultRequestTimeout);
  made.setMethod(endpoint.httpMethodToken());
  made.setBody(std::move(body));
  if (endpoint.skipsBundleQueue) made = VernaloBundleQueueBypass::mark(std::move(made));
  const std::optional<std::string> stampedLane =
      urlLane ? std::optional<std::string>(urlLane->id()) : currentLaneIdOf(lanes);
  if (stampedLane) made = VernaloRequestStamp::stamp(std::move(made), *stampedLane);
  if (stop) made = VernaloRequestStamp::markStopFlush(std::move(made), *stop);
  return made;
}

std::shared_ptr<NetworkingPipeline> VernaloLaneChannel::pipeline(
    std::function<void()> onHandOver) const {
  const std::shared_ptr<NetworkingPipelineMetrics>& metrics = transports->metrics();
  std::vector<std::shared_ptr<Interceptor>> stages{
      std::make_shared<RequestIdInterceptor>(metrics, kRequestIdHeaderName),
      std::make_shared<HeadersInterceptor>(),
      std::make_shared<MetricsInterceptor>(metrics, kRequestIdHeaderName),
      std::make_shared<AuthInterceptor>(metrics, gate),
  };
  std::shared_ptr<TransportProtocol> transport;
  // A stop on the current lane takes the other branch too, where it gets 1 attempt. The 5 attempts
  // there apply only to a channel that is not current and not stopping.
  if (isCurrent && !stop) {
    transport = UploadClientHooks::currentClientTransport(client, *transports, *lanes,
                                                          gate->sendPermission(), isOffline);
  } else {
    const std::optional<VernaloLane> base = isCurrent ? std::nullopt : lane;
    transport = RetryingTransport::make(transports->baseTransport(*lanes, base, configuration),
                                        RetryPolicy::standard(stop ? kStopAttempts : kAttempts),
                                        gate->sendPermission(), isOffline, {}, metrics);
  }
  // Wrapped around the finished transport, so retries made inside it do not call onHandOver again.
  if (onHandOver) {
    transport = std::make_shared<HandOverTransport>(std::move(transport), std::move(onHandOver));
  }
  // A send the gate gives back goes to the channel's event queue.
  std::shared_ptr<KeptRequestsPort> kept =
      storage ? std::make_shared<EventQueueKeptRequests>(*lanes, *storage)
              : PipelineStandIns::noKeptRequests();
  return NetworkingPipeline::make(std::move(stages), std::move(transport), std::move(kept));
}

std::optional<std::string> VernaloLaneChannel::laneId() const {
  // The channel's own lane wins here, even on the current channel; the registry is asked only
  // without one.
  if (lane) return lane->id();
  return currentLaneIdOf(lanes);
}

}  // namespace vernalo
