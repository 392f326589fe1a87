#include "upload/VernaloLaneChannel.hpp"

#include <map>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "pipeline/AuthInterceptor.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "pipeline/RequestBuilder.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "platform/net/UrlSessionConfiguration.hpp"
#include "upload/UploadClientHooks.hpp"

namespace vernalo {
namespace {

constexpr std::int64_t kAttempts = 5;
constexpr std::int64_t kStopAttempts = 1;

// The base transports of every lane, guarded by one lock (taken after the registry's, never
// before it).
struct Transports {
  struct OldLane {
    std::optional<std::string> pin;
    std::shared_ptr<TransportProtocol> transport;
  };
  struct Current {
    std::optional<std::string> laneId;
    std::optional<std::string> pin;
    std::shared_ptr<VernaloReusedTransport> transport;
  };

  std::mutex lock;
  std::map<std::string, OldLane> oldLanes;
  std::optional<Current> current;
};

Transports& transports() {
  static Transports* const shared = new Transports();
  return *shared;
}

platform::UrlSessionConfiguration sessionConfiguration() {
  return platform::UrlSessionConfiguration::defaultConfiguration();
}

std::shared_ptr<TransportProtocol> currentLaneTransport(
    VernaloLaneRegistry& registry,
    const std::shared_ptr<const ConfigurationInForce>& configuration) {
  const std::optional<VernaloLane> lane = registry.currentLane();
  const std::optional<std::string> laneId =
      lane ? std::optional<std::string>(lane->id()) : std::nullopt;
  const std::optional<std::string> pin = registry.currentPin();

  Transports& all = transports();
  std::lock_guard lock(all.lock);
  if (all.current && all.current->laneId == laneId && all.current->pin == pin) {
    return all.current->transport;
  }
  if (all.current) all.current->transport->invalidate();
  std::shared_ptr<URLSessionTransport> base;
  if (lane) {
    base = std::make_shared<URLSessionTransport>(lane->endpoint, pin, sessionConfiguration(),
                                                 configuration);
  } else if (configuration) {
    base = std::make_shared<URLSessionTransport>(configuration, sessionConfiguration());
  } else {
    base = std::make_shared<URLSessionTransport>(ConfigurationInForce::placeholder(),
                                                 sessionConfiguration());
  }
  auto wrapper = std::make_shared<VernaloReusedTransport>(std::move(base));
  all.current = Transports::Current{laneId, pin, wrapper};
  return wrapper;
}

// The current lane's id in `lanes`; none without a registry.
std::optional<std::string> currentLaneIdOf(VernaloLaneRegistry* lanes) {
  if (!lanes) return std::nullopt;
  return lanes->currentLaneId();
}

}  // namespace

// ---- VernaloReusedTransport ----

void VernaloReusedTransport::send(platform::UrlRequest request, TransportCallbacks callbacks) {
  {
    std::unique_lock lock(lock_);
    if (!invalidated_) {
      base_->send(std::move(request), std::move(callbacks));
      return;
    }
  }
  const std::string path = request.url() ? request.url()->path() : std::string("?");
  ln.info([&] {
    return "Send refused: another pinning configuration replaced its upload session (" + path + ")";
  });
  callbacks.deliver(std::unexpected(mappedUrlError(platform::UrlErrorCode::cancelled)));
}

void VernaloReusedTransport::invalidate() {
  std::shared_ptr<URLSessionTransport> released;
  {
    std::lock_guard lock(lock_);
    invalidated_ = true;
    released = std::move(base_);
  }
  // Dropping the last hold on the session lets its running tasks finish, after which it
  // invalidates itself; done outside the lock so no completion can run under it.
  released.reset();
}

bool VernaloReusedTransport::isInvalidated() const {
  std::lock_guard lock(lock_);
  return invalidated_;
}

// ---- VernaloLaneChannel ----

std::optional<platform::UrlRequest> VernaloLaneChannel::request(
    const Endpoint& endpoint, std::optional<std::string> body) const {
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

std::shared_ptr<NetworkingPipeline> VernaloLaneChannel::pipeline() const {
  std::vector<std::shared_ptr<Interceptor>> stages{
      std::make_shared<RequestIdInterceptor>(kRequestIdHeaderName),
      std::make_shared<HeadersInterceptor>(),
      std::make_shared<MetricsInterceptor>(kRequestIdHeaderName),
      std::make_shared<AuthInterceptor>(gate),
  };
  std::shared_ptr<TransportProtocol> transport;
  if (isCurrent && !stop) {
    transport = UploadClientHooks::currentClientTransport(client, *lanes, gate->sendPermission(),
                                                          isOffline);
  } else {
    const std::optional<VernaloLane> base = isCurrent ? std::nullopt : lane;
    transport = RetryingTransport::make(baseTransport(*lanes, base, configuration),
                                        RetryPolicy::standard(stop ? kStopAttempts : kAttempts),
                                        gate->sendPermission(), isOffline);
  }
  // A send the gate gives back goes to the channel's event queue.
  std::shared_ptr<KeptRequestsPort> kept =
      storage ? std::make_shared<EventQueueKeptRequests>(*lanes, *storage)
              : PipelineStandIns::noKeptRequests();
  return NetworkingPipeline::make(std::move(stages), std::move(transport), std::move(kept));
}

std::optional<std::string> VernaloLaneChannel::laneId() const {
  if (lane) return lane->id();
  return currentLaneIdOf(lanes);
}

std::shared_ptr<TransportProtocol> VernaloLaneChannel::baseTransport(
    VernaloLaneRegistry& lanes, const std::optional<VernaloLane>& lane,
    const std::shared_ptr<const ConfigurationInForce>& configuration) {
  if (!lane) return currentLaneTransport(lanes, configuration);
  const std::string id = lane->id();
  std::optional<std::string> pin;
  if (auto record = lanes.oldLane(id)) pin = record->pinnedCertificate;

  Transports& all = transports();
  std::lock_guard lock(all.lock);
  auto found = all.oldLanes.find(id);
  if (found != all.oldLanes.end() && found->second.pin == pin) return found->second.transport;
  auto made = std::make_shared<URLSessionTransport>(lane->endpoint, pin, sessionConfiguration(),
                                                    configuration);
  all.oldLanes[id] = Transports::OldLane{pin, made};
  return made;
}

}  // namespace vernalo
