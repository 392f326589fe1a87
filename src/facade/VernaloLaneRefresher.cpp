/*
 * Renews a lane's access token by sending a start request and storing what the answer carries.
 * refresh fixes whether the lane is current, returns early when a newer token is already stored,
 * and otherwise opens or joins the lane's entry in flights_. Only the opener goes on: the body
 * maker delivers to send, the pipeline's answer goes through settle, and finish answers the
 * askers. Once an entry is open its path has to end in finish, since nothing else removes it and a
 * leftover entry would swallow later refreshes of that lane.
 */
#include "facade/VernaloLaneRefresher.hpp"

#include <utility>

#include "api/Endpoint.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/LaneRefresherPort.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "facade/SDKService.hpp"
#include "json/Json.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "upload/UploadClientHooks.hpp"
#include "upload/VernaloLaneChannel.hpp"
#include "upload/VernaloLaneHost.hpp"

namespace vernalo {

namespace {

constexpr std::int64_t kAttempts = 5;
constexpr std::int64_t kStopAttempts = 1;

struct RefreshAnswer {
  std::string token;
  std::string sessionId;  // "" when the answer has none
};

// {"token": string, "sessionId"?: string}; other keys ignored, a wrong type fails the answer.
std::optional<RefreshAnswer> readAnswer(const std::string& body) {
  // The object check comes first because the key lookups below need an object. A token "a" with a
  // null sessionId reads as "a" and "", while a sessionId of 7 fails the whole answer. An empty
  // token still passes here; settle refuses it.
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& object = *parsed;
  if (!object.contains("token") || !object["token"].is_string()) return std::nullopt;
  RefreshAnswer answer{object["token"].get<std::string>(), {}};
  if (object.contains("sessionId") && !object["sessionId"].is_null()) {
    if (!object["sessionId"].is_string()) return std::nullopt;
    answer.sessionId = object["sessionId"].get<std::string>();
  }
  return answer;
}

}  // namespace

std::shared_ptr<VernaloLaneRefresher> VernaloLaneRefresher::create(Environment environment) {
  // make_shared cannot reach the private constructor. The object has to be owned by a shared_ptr
  // because refresh and send call shared_from_this.
  return std::shared_ptr<VernaloLaneRefresher>(new VernaloLaneRefresher(std::move(environment)));
}

// Members are initialised in the order the header declares them, so ownStorage_ and ownLanes_ are
// set before storage_ and lanes_ bind to them; keep those declarations in that order. The fallback
// body maker delivers none at once, inside refresh's own call.
VernaloLaneRefresher::VernaloLaneRefresher(Environment environment)
    : makeBody_(environment.makeBody ? std::move(environment.makeBody)
                                     : [](const VernaloLane&, const std::string&,
                                          const std::function<void(std::optional<std::string>)>&
                                              deliver) { deliver(std::nullopt); }),
      ownStorage_(environment.storage ? nullptr : std::make_unique<BatchStorageRouter>()),
      storage_(environment.storage ? *environment.storage : *ownStorage_),
      gate_(environment.gate ? std::move(environment.gate) : VernaloSessionGate::create()),
      isOffline_(std::move(environment.isOffline)),
      configuration_(std::move(environment.configuration)),
      window_(std::move(environment.window)),
      ownLanes_(environment.lanes ? nullptr : std::make_unique<VernaloLaneRegistry>()),
      lanes_(environment.lanes ? *environment.lanes : *ownLanes_),
      client_(environment.client),
      transports_(environment.transports ? std::move(environment.transports)
                                         : std::make_shared<VernaloLaneTransports>()),
      sessionIds_(environment.sessionIds ? *environment.sessionIds : SessionIdWrites::storeOnly()),
      queue_(platform::DispatchQueue::create(kQueueLabel, platform::QueueKind::serial,
                                             platform::Qos::utility)) {}

VernaloLaneRefresher::MakeBody VernaloLaneRefresher::defaultBody(
    std::function<std::shared_ptr<SDKService>()> makeService,
    std::shared_ptr<const ConfigurationInForce> configuration, AppUser appUser) {
  return [makeService, configuration, appUser](
             const VernaloLane& lane, const std::string& sessionId,
             std::function<void(std::optional<std::string>)> deliver) {
    // The assembly must not start on the main thread.
    platform::DispatchQueue::global(platform::Qos::utility)
        .async([makeService, configuration, appUser, lane, sessionId,
                deliver = std::move(deliver)] {
          auto service = makeService();
          std::optional<User> user;
          if (appUser) user = appUser();
          const auto inForce = configuration->current();
          // The callback captures service to keep it alive until the request arrives. The session
          // id and key are overwritten on the finished request, so they replace whatever the
          // assembly put there.
          service->generateStartRequest(
              kTrigger, std::move(user), *inForce,
              [service, lane, sessionId, deliver](StartRequest request) {
                request.application.sessionId = sessionId;
                request.sdk.apiKey = lane.appKey;
                auto encoded = json::encode(request.toJson());
                deliver(encoded ? std::optional<std::string>(std::move(*encoded)) : std::nullopt);
              });
        });
  };
}

std::string VernaloLaneRefresher::stateSessionId(const platform::UrlRequest& request) {
  const auto& body = request.body();
  return body ? LaneRefresherPort::stateSessionId(*body) : std::string();
}

void VernaloLaneRefresher::refresh(const VernaloLane& lane, const std::string& sessionId,
                                   const std::optional<std::string>& staleToken,
                                   std::optional<std::uint64_t> stop, Completion completion) {
  auto& registry = lanes_;
  const std::string id = lane.id();
  // Decided once for the whole flight.
  const bool isCurrent = registry.isCurrent(id);
  std::optional<std::string> stored;
  if (isCurrent) {
    stored = KeychainWrapper::shared().get(kAccessTokenItem);
  } else if (auto record = registry.oldLane(id)) {
    stored = record->token;
  }
  // With a refused token "A" and "B" stored, the asker gets true and no flight is touched. With
  // "A" or "" stored, or no refused token given, the code goes on to a flight.
  if (staleToken && stored && !stored->empty() && *stored != *staleToken) {
    queue_->async([completion = std::move(completion)] {
      if (completion) completion(true);
    });
    return;
  }
  {
    // Lookup and insertion share one lock, so of two overlapping calls only one opens the flight.
    // A joiner leaves just its completion: the request runs with the opener's session id and stop
    // number.
    std::lock_guard lock(lock_);
    auto flight = flights_.find(id);
    if (flight != flights_.end()) {
      flight->second.push_back(std::move(completion));
      return;
    }
    flights_[id].push_back(std::move(completion));
  }
  transports_->metrics()->countAuthRefreshAttempt();
  // Called with lock_ released: a body maker may deliver before it returns, and send can then
  // reach finish, which locks the same non-recursive mutex. The captured self keeps the refresher
  // alive until the body comes.
  makeBody_(lane, sessionId,
            [self = shared_from_this(), lane, isCurrent, stop](std::optional<std::string> body) {
              self->send(body, lane, isCurrent, stop);
            });
}

void VernaloLaneRefresher::send(const std::optional<std::string>& body, const VernaloLane& lane,
                                bool isCurrent, std::optional<std::uint64_t> stop) {
  if (!body) {
    finish(lane, false);
    return;
  }
  const VernaloLaneChannel channel{lane,           isCurrent, stop,    gate_,     isOffline_,
                                   configuration_, &lanes_,   client_, &storage_, transports_};
  auto request = channel.request(APIEndpoint::Start(), body);
  if (!request) {
    finish(lane, false);
    return;
  }
  std::shared_ptr<TransportProtocol> transport;
  if (isCurrent && !stop) {
    transport = UploadClientHooks::currentClientTransport(client_, *transports_, lanes_,
                                                          gate_->sendPermission(), isOffline_);
  } else {
    // An old lane without a stop gets 5 attempts; under stop number 3, say, old and current lanes
    // alike get 1. The base transport is handed the lane only when it is an old one.
    transport = RetryingTransport::make(
        transports_->baseTransport(
            lanes_, isCurrent ? std::nullopt : std::optional<VernaloLane>(lane), configuration_),
        RetryPolicy::standard(stop ? kStopAttempts : kAttempts), gate_->sendPermission(),
        isOffline_, {}, transports_->metrics());
  }
  // With no authorisation stage, a 401 to the refresh itself comes back as a plain answer that
  // settle turns down, instead of asking for another refresh that would join this very flight.
  auto pipeline = NetworkingPipeline::make(
      {std::make_shared<RequestIdInterceptor>(transports_->metrics(), kRequestIdHeaderName),
       std::make_shared<HeadersInterceptor>()},
      std::move(transport));
  pipeline->execute(VernaloRequestStamp::markRefresh(std::move(*request)),
                    [self = shared_from_this(), lane, isCurrent](TransportResult result) {
                      // A transport failure leaves result without a value, and the && keeps settle
                      // from reading it. settle runs before finish, so the new token is handed to
                      // its store before any asker hears true.
                      const bool outcome =
                          result && self->settle(result->body, result->response.statusCode(), lane,
                                                 isCurrent);
                      if (outcome) {
                        ln.info("Lane refresh at " + laneHost(lane) + " succeeded");
                      } else {
                        ln.warning("Lane refresh at " + laneHost(lane) +
                                   " failed; its data stays queued in its lane");
                      }
                      self->finish(lane, outcome);
                    });
}

bool VernaloLaneRefresher::settle(const std::string& body, int status, const VernaloLane& lane,
                                  bool isCurrent) {
  if (status < 200 || status > 299) return false;
  auto answer = readAnswer(body);
  if (!answer || answer->token.empty()) return false;
  const std::string id = lane.id();
  if (!isCurrent) {
    // An old lane's answer goes to its own record and waiting events, and returns before the
    // current lane's token item, session id and window are touched.
    lanes_.updateOldLane(
        id, answer->token,
        answer->sessionId.empty() ? std::nullopt : std::optional<std::string>(answer->sessionId));
    if (!answer->sessionId.empty()) (void)storage_.fillWaitingEvents(id, answer->sessionId);
    return true;
  }
  KeychainWrapper::shared().set(kAccessTokenItem, answer->token);
  if (answer->sessionId.empty()) {
    // The window is closed even when the answer brings no session id, then with neither id nor
    // lane.
    if (window_) window_->close(std::nullopt, std::nullopt);
  } else {
    sessionIds_.write(answer->sessionId);
    if (window_) window_->close(answer->sessionId, id);
  }
  return true;
}

void VernaloLaneRefresher::finish(const VernaloLane& lane, bool outcome) {
  std::vector<Completion> askers;
  {
    // Taking the askers and erasing the entry is one locked step: a later asker finds no entry and
    // opens a new flight. Posting follows outside the lock, in the order of asking, which the
    // serial queue keeps.
    std::lock_guard lock(lock_);
    auto flight = flights_.find(lane.id());
    if (flight != flights_.end()) {
      askers = std::move(flight->second);
      flights_.erase(flight);
    }
  }
  for (auto& completion : askers) {
    queue_->async([completion = std::move(completion), outcome] {
      if (completion) completion(outcome);
    });
  }
}

}  // namespace vernalo
