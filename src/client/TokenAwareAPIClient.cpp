/*
 * Takes requests from callers, runs them through a pipeline and brings each outcome back as a
 * finished call. send() captures lane and epoch and, where the endpoint needs it, a place in the
 * admission. From there the request passes through URL building, the request gate and a background
 * cover to the transport, and answerOf() turns the result into what the caller hears. Permit,
 * place and cover are given back in the completion of the run. Session starts branch off at send()
 * and use a chain of their own, while network and foreground notifications ask the session gate
 * for a session.
 */
#include "client/TokenAwareAPIClient.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "api/ErrorMapper.hpp"
#include "client/CommonAnswerFields.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "events/kept/VernaloKeptRequests.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "pipeline/AnswerRules.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineChains.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "pipeline/RequestBuilder.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "pipeline/TokenStore.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

// What a request carries from its send to the building of its URL request.
struct TokenAwareAPIClient::Captured {
  std::optional<std::string> laneEndpoint;  // the endpoint of the lane current at the send
  std::optional<std::string> laneId;
  // The configuration epoch at the send. It travels with the request to the answer, whose settings
  // are noted under it even if the configuration has changed meanwhile.
  std::uint64_t epoch = 0;
  // Holds a place in the bundle admission, given back once the answer is delivered.
  bool admitted = false;
  // The body writer's facts, stamped on the request when it is built.
  std::optional<RequestBodyState> bodyState;
};

// What the answer of a pipeline run reads: only this waits with the run, wherever it waits.
struct TokenAwareAPIClient::Answering {
  std::optional<std::string> laneId;
  std::uint64_t epoch = 0;
  std::shared_ptr<BackgroundTaskCover> cover;  // none when it held no task
  bool admitted = false;
};

namespace {

std::string lowered(std::string text) {
  // tolower() is defined only for EOF and values of an unsigned char, so a byte such as 0xC3 in a
  // signed char must be cast before the call.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The synthetic answer of a request stored in its lane's event queue: 202 with
// "x-tremok-synthetic" "queued" and one of the four queue reasons (names and values in any case).
bool isQueuedAnswer(const platform::HttpUrlResponse& response) {
  if (response.statusCode() != 202) return false;
  auto synthetic = response.value(SyntheticQueuedAnswer::kSyntheticHeader);
  if (!synthetic || lowered(*synthetic) != "queued") return false;
  // A missing reason header becomes an empty text, which matches none of the known reasons, so the
  // answer then counts as an ordinary 202.
  const std::string reason =
      lowered(response.value(SyntheticQueuedAnswer::kQueueReasonHeader).value_or(""));
  static constexpr std::array<const char*, 4> kReasons = {"batching", "offline", "captive-portal",
                                                          "kept"};
  for (const char* known : kReasons) {
    if (reason == known) return true;
  }
  return false;
}

// Shared by ordinary requests and session starts, so both get the same timeout, method and bypass
// handling. The lane stamp is left to the callers, who choose the lane.
platform::UrlRequest baseRequest(const platform::Url& url, const Endpoint& endpoint,
                                 std::optional<std::string> body) {
  platform::UrlRequest request(url);
  request.setTimeoutInterval(TokenAwareAPIClient::kRequestTimeout);
  request.setMethod(endpoint.httpMethodToken());
  request.setBody(std::move(body));
  if (endpoint.skipsBundleQueue) request = VernaloBundleQueueBypass::mark(std::move(request));
  return request;
}

}  // namespace

// ---- set-up ----

std::shared_ptr<TokenAwareAPIClient> TokenAwareAPIClient::create() { return create(Environment{}); }

std::shared_ptr<TokenAwareAPIClient> TokenAwareAPIClient::create(Environment environment) {
  std::shared_ptr<TokenAwareAPIClient> client(new TokenAwareAPIClient(std::move(environment)));
  // The observers need weak_from_this(), which is empty until a shared_ptr owns the client, so
  // this step cannot move into the constructor.
  client->setupOfflineModeHandling();
  return client;
}

// Each part the environment leaves empty gets a default. Members are initialised in the order the
// class declares them, not the order written here, so a member that reads another must be declared
// after it: offline_ reads ownOffline_, lanes_ reads gate_, handOff_ reads app_ and
// executionQueue_, and transport_ reads configuration_, gate_, metrics_ and the offline members.
TokenAwareAPIClient::TokenAwareAPIClient(Environment environment)
    : ownOffline_(environment.offline ? nullptr : std::make_shared<OfflineModeRouter>()),
      offline_(environment.offline ? *environment.offline : *ownOffline_),
      configuration_(environment.configuration ? std::move(environment.configuration)
                                               : std::make_shared<ConfigurationInForce>()),
      gate_(environment.gate ? environment.gate : VernaloSessionGate::create()),
      center_(environment.center ? *environment.center
                                 : platform::NotificationCenter::defaultCenter()),
      app_(environment.app ? environment.app : AppActivity::platform()),
      ownStorage_(environment.storage ? nullptr : std::make_unique<BatchStorageRouter>()),
      storage_(environment.storage ? environment.storage : ownStorage_.get()),
      lanes_(environment.lanes ? std::move(environment.lanes) : gate_->laneRegistry()),
      kept_(environment.kept ? std::move(environment.kept) : PipelineStandIns::noKeptRequests()),
      window_(environment.window ? std::move(environment.window)
                                 : PipelineStandIns::noForegroundWindow()),
      refresher_(environment.refresher ? std::move(environment.refresher)
                                       : LaneRefresherPort::none()),
      eventAdded_(std::move(environment.eventAdded)),
      answers_(environment.answers ? std::move(environment.answers)
                                   : std::make_shared<const CommonAnswerFields>()),
      tokens_(environment.tokens ? std::move(environment.tokens)
                                 : std::make_shared<const DefaultTokenStore>()),
      startAnswers_(*gate_, offline_, *storage_, *lanes_, *window_, *answers_),
      metrics_(environment.metrics ? std::move(environment.metrics)
                                   : std::make_shared<NetworkingPipelineMetrics>()),
      requestGate_(std::make_unique<NetworkRequestGate>(*configuration_, metrics_)),
      executionQueue_(platform::DispatchQueue::create(
          kExecutionQueueLabel, platform::QueueKind::concurrent, platform::Qos::utility)),
      handOff_(CoveredHandOff::make(app_, executionQueue_)),
      admission_(environment.bundleAdmissionBound),
      drain_(std::move(environment.drain)),
      transport_(environment.transport ? environment.transport
                                       : makeTransport(configuration_, gate_->sendPermission(),
                                                       offlineCheck(), metrics_)) {
  metrics_->recordRequestGateConfigured(0);
  // The only time the capacity is set: a later configuration does not change it.
  requestGate_->updateCapacity(configuration_->current()->networking.requestMaxConcurrentInFlight);
}

TokenAwareAPIClient::~TokenAwareAPIClient() {
  for (const auto& token : observers_) center_.removeObserver(token);
}

// The retrying transport wraps the URL session one. Send permission and offline state are handed
// over as functions, so each check reads the state of its moment and not that of the transport's
// creation.
std::shared_ptr<TransportProtocol> TokenAwareAPIClient::makeTransport(
    std::shared_ptr<const ConfigurationInForce> configuration,
    std::function<bool(const platform::UrlRequest&)> permitsSend, std::function<bool()> isOffline,
    std::shared_ptr<NetworkingPipelineMetrics> metrics) {
  return RetryingTransport::make(
      std::make_shared<URLSessionTransport>(
          std::move(configuration), platform::UrlSessionConfiguration::defaultConfiguration(),
          metrics),
      transportPolicy(), std::move(permitsSend), std::move(isOffline), {}, metrics);
}

// Only the pointer is replaced here; directPipeline() notices the difference on its next call and
// builds a new chain.
void TokenAwareAPIClient::renewTransport() {
  setTransport(makeTransport(configuration_, gate_->sendPermission(), offlineCheck(), metrics_));
}

std::function<bool()> TokenAwareAPIClient::offlineCheck() const {
  // The client's own router is shared with the check, which stays usable when a transport outlives
  // the client. A router from the environment is captured by reference below and must outlive
  // every transport given that check.
  if (ownOffline_) return [offline = ownOffline_] { return offline->isOffline(); };
  return [&offline = offline_] { return offline.isOffline(); };
}

std::shared_ptr<NetworkingPipeline> TokenAwareAPIClient::directPipeline() {
  std::lock_guard lock(transportLock_);
  // The chain is cached and rebuilt only when its transport is no longer the current one.
  // Comparing and building under one lock keeps two simultaneous runs from each building a chain
  // after a change.
  if (!directPipeline_ || directPipeline_->transport() != transport_) {
    directPipeline_ = PipelineChains::direct({offline_, *configuration_, *storage_, gate_, lanes_,
                                              kept_, window_, refresher_, eventAdded_, metrics_},
                                             transport_);
  }
  return directPipeline_;
}

std::shared_ptr<TransportProtocol> TokenAwareAPIClient::transport() const {
  std::lock_guard lock(transportLock_);
  // The copy is made under the lock, so the caller's transport stays alive when setTransport()
  // replaces it a moment later.
  return transport_;
}

void TokenAwareAPIClient::setTransport(std::shared_ptr<TransportProtocol> transport) {
  std::lock_guard lock(transportLock_);
  transport_ = std::move(transport);
}

void TokenAwareAPIClient::setupOfflineModeHandling() {
  offline_.startMonitoring();
  // A strong capture would keep the client alive for as long as the center holds the observers,
  // and the destructor that removes them would not run.
  std::weak_ptr<TokenAwareAPIClient> weak = weak_from_this();
  observers_.push_back(center_.addObserver(kNetworkRecoveredNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->handleNetworkRecovery();
  }));
  observers_.push_back(center_.addObserver(kNetworkLostNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->handleNetworkLoss();
  }));
  observers_.push_back(center_.addObserver(kWillEnterForegroundNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->handleWillEnterForeground();
  }));
}

std::optional<std::string> TokenAwareAPIClient::currentLaneId() const {
  return startAnswers_.currentLaneId();
}

// ---- the generic send path ----

void TokenAwareAPIClient::send(const Endpoint& endpoint, std::optional<std::string> body,
                               std::shared_ptr<const AnswerDelivery> delivery,
                               std::optional<RequestBodyState> bodyState) {
  // Starts branch off before anything is captured: executeStartRequest() reads lane and epoch
  // itself, and a start takes neither an admission place nor a permit.
  if (endpoint.isStartRequest) {
    handleStartRequest(endpoint, std::move(body), std::move(delivery));
    return;
  }
  // A request may wait in the admission line: it waits as its body and these few facts.
  Captured captured;
  // Epoch and lane are read now and not at execution, so a request that waits in line still goes
  // to the endpoint of the lane it was made on.
  captured.epoch = gate_->configurationEpoch();
  if (auto lane = lanes_->currentLane()) {
    captured.laneId = lane->id();
    captured.laneEndpoint = std::move(lane->endpoint);
  }
  const bool admitted = waitsForAdmission(endpoint);
  captured.admitted = admitted;
  captured.bodyState = std::move(bodyState);
  // The short circuit matters: tryEnter() takes a place, and a request whose captured.admitted is
  // false would not give it back.
  if (!admitted || admission_.tryEnter()) {
    queueExecution(endpoint, std::move(body), std::move(captured), std::move(delivery));
    return;
  }
  // It waits in the admission line, as a rule behind a burst of requests of its kind: its body
  // waits packed against theirs (a few dozen bytes instead of a kilobyte or more), unpacked when
  // its place comes.
  std::optional<PackedText> packed;
  if (body) packed = packer_.pack(std::move(*body));
  // A place may have come free since tryEnter() answered false. enter() then runs this lambda at
  // once on the calling thread, and the body was merely packed and unpacked without need.
  admission_.enter([self = shared_from_this(), endpoint, packed = std::move(packed),
                    captured = std::move(captured), delivery = std::move(delivery)]() mutable {
    std::optional<std::string> unpacked;
    if (packed) unpacked = packed->unpack();
    // Drops the packed form before the execution is queued, so the body does not wait there in two
    // forms.
    packed.reset();
    self->queueExecution(endpoint, std::move(unpacked), std::move(captured), std::move(delivery));
  });
}

void TokenAwareAPIClient::queueExecution(const Endpoint& endpoint, std::optional<std::string> body,
                                         Captured captured,
                                         std::shared_ptr<const AnswerDelivery> delivery) {
  // The block holds the client strongly, so a queued request runs even when its sender has let go
  // of the client.
  executionQueue_->async([self = shared_from_this(), endpoint, body = std::move(body),
                          captured = std::move(captured),
                          delivery = std::move(delivery)]() mutable {
    self->executeRequest(endpoint, std::move(body), std::move(captured), std::move(delivery));
  });
}

void TokenAwareAPIClient::leaveAdmission() {
  // This may run the next waiting work on the current thread. That work only unpacks a body and
  // queues its execution, so the finishing request is not held up by the next one's run.
  admission_.leave();
  // The line ran dry: the bodies packed against the packer's references are on their way, and
  // the next burst picks references of its own.
  if (admission_.waiting() == 0) packer_.forgetReferences();
}

// Selects the requests that may end in the bundle queue. An endpoint with supportsBatching and
// skipsBundleQueue both set gives false and goes straight to execution; one with only
// canCollectOffline set gives true.
bool TokenAwareAPIClient::waitsForAdmission(const Endpoint& endpoint) {
  return !endpoint.isStartRequest && !endpoint.skipsBundleQueue &&
         (endpoint.supportsBatching || endpoint.canCollectOffline);
}

void TokenAwareAPIClient::executeRequest(const Endpoint& endpoint, std::optional<std::string> body,
                                         Captured captured,
                                         std::shared_ptr<const AnswerDelivery> delivery) {
  auto url = RequestBuilder::makeURL(endpoint, captured.laneEndpoint);
  if (!url) {
    // The caller is answered before the place is given back, the order the admission asks for. No
    // permit has been taken yet, so the request gate is not touched on this path.
    delivery->failed(SimplifiedAPIError::invalidRequest())();
    if (captured.admitted) leaveAdmission();
    return;
  }
  platform::UrlRequest request = baseRequest(*url, endpoint, std::move(body));
  if (captured.bodyState) RequestBodyState::stamp(request, *captured.bodyState);
  // A request made before a lane existed but built after one was adopted carries that lane.
  const std::optional<std::string> stamp = captured.laneId ? captured.laneId : currentLaneId();
  if (stamp) request = VernaloRequestStamp::stamp(std::move(request), *stamp);

  // The gate runs its work once: the request moves on, body and all, without a copy.
  requestGate_->withPermit([self = shared_from_this(), request = std::move(request),
                            captured = std::move(captured),
                            delivery = std::move(delivery)]() mutable {
    self->runUnderPermit(std::move(request), std::move(captured), std::move(delivery));
  });
}

// The permit stays held across the hop to the main thread and the whole pipeline run; the
// completion in runCovered() gives it back.
void TokenAwareAPIClient::runUnderPermit(platform::UrlRequest request, Captured captured,
                                         std::shared_ptr<const AnswerDelivery> delivery) {
  // The cover is begun on the main thread and the run goes on back on the execution queue: no
  // thread of the queue waits for the main thread meanwhile, however many requests arrive at once,
  // and a run of requests passes the main thread once.
  handOff_->add(
      [self = shared_from_this(), request = std::move(request), captured = std::move(captured),
       delivery = std::move(delivery)](std::shared_ptr<BackgroundTaskCover> cover) mutable {
        // A cover that holds no task now never will: the answer has nothing to end.
        if (cover && !cover->isHeld()) cover.reset();
        Answering answering{std::move(captured.laneId), captured.epoch, std::move(cover),
                            captured.admitted};
        self->runCovered(std::move(request), std::move(answering), std::move(delivery));
      });
}

void TokenAwareAPIClient::runCovered(platform::UrlRequest request, Answering answering,
                                     std::shared_ptr<const AnswerDelivery> delivery) {
  auto pipeline = directPipeline();
  // The client keeps no copy of the request: an outcome that may keep it again (a direct send that
  // failed) comes with the request as the run sent it, and a request a stage answers later (the
  // queueing stages, while the disk writes it) is held by that stage alone.
  pipeline->executeWithRequest(
      std::move(request),
      [self = shared_from_this(), answering = std::move(answering), delivery = std::move(delivery)](
          TransportResult result, const platform::UrlRequest* sent) mutable {
        // Decoding, keeping and applying the common fields happen here, on the thread that
        // delivers the result. The main queue receives only the finished call.
        AnswerDelivery::Call call = self->answerOf(sent, answering, *delivery, std::move(result));
        platform::DispatchQueue::main().async(std::move(call));
        // Queued after the caller's call on the same serial queue, so the completion has run
        // before the background task ends.
        if (answering.cover) answering.cover->endOnMain();
        // Runs for success and failure alike. A path that skipped it would hold its permit for
        // good, and the later requests would share one slot fewer.
        self->requestGate_->leave();
        if (answering.admitted) self->leaveAdmission();
      });
}

// Decides what the caller hears. A transport error or a status under the keep rule becomes
// "queued" when the request could be kept, a synthetic queued answer is passed on as such, the
// deliver rule decodes the body, and the rest ends as an error. A null `request` means the run
// handed none back, so nothing can be kept or counted as refused.
AnswerDelivery::Call TokenAwareAPIClient::answerOf(const platform::UrlRequest* request,
                                                   const Answering& answering,
                                                   const AnswerDelivery& delivery,
                                                   TransportResult result) {
  if (!result) {
    // keep() comes last because it writes to the store; it must be reached only for an error that
    // calls for keeping. When it answers false, the caller gets the mapped error.
    if (request && keepsDirectSend(result.error()) && keep(*request)) return delivery.queued();
    return delivery.failed(ErrorMapper::mapTransportError(result.error()));
  }
  const platform::HttpUrlResponse& response = result->response;
  const int status = response.statusCode();
  // Must come before the status rules, which see only the number and could not tell this 202 from
  // one the service sent.
  if (isQueuedAnswer(response)) return delivery.queued();
  const AnswerRule rule = AnswerRules::of(status);
  // When the request cannot be kept, control falls through to the HTTP error at the end, so the
  // caller is not told "queued" for something that was not stored.
  if (rule == AnswerRule::keep && request && keep(*request)) return delivery.queued();
  if (rule == AnswerRule::refuse && request) noteRefusedDirectSend(*request, status);
  if (rule == AnswerRule::deliver) {
    // An answer for a lane that is no longer current must not overwrite the stored session id or
    // settings. The caller still gets its decoded body.
    if (lanes_->isCurrent(answering.laneId)) {
      answers_->apply(result->body, answering.epoch);
    }
    auto decoded = delivery.decoded(result->body);
    if (!decoded) return delivery.failed(decoded.error());
    return *decoded;
  }
  // The 401 is counted under the response's path, or under none when the response has no URL, and
  // is then reported like the other error statuses.
  if (status == 401) {
    std::optional<std::string> path;
    if (response.url()) path = response.url()->path();
    metrics_->recordHttp401AfterRefresh(path);
  }
  return delivery.failed(SimplifiedAPIError::httpError(status));
}

// True only when the store call returned a value, so a caller may answer "queued" on it. The lane
// passed along is the one current now, not the one captured at the send.
bool TokenAwareAPIClient::keep(const platform::UrlRequest& request) {
  if (!VernaloKeptRequests::canKeep(request)) return false;
  return VernaloKeptRequests::keep(request, *storage_, lanes_->currentLaneId()).has_value();
}

// An HTTP error follows the same status rule as an answer with that status. A network error is
// kept unless the error beneath it is the URL domain's cancellation: with another code, or with no
// underlying error at all, this gives true.
bool TokenAwareAPIClient::keepsDirectSend(const SimplifiedAPIError& error) {
  switch (error.kind()) {
    case SimplifiedAPIError::Kind::httpError:
      return AnswerRules::of(error.statusCode()) == AnswerRule::keep;
    case SimplifiedAPIError::Kind::networkError:
      return !(error.underlying() &&
               error.underlying()->domain == UnderlyingError::kUrlErrorDomain &&
               error.underlying()->code == ErrorMapper::kUrlErrorCancelled);
    default:
      return false;
  }
}

// Counts one dropped event, but only for a request of a kind that could have been kept. For path
// /a and status 400 the detail reads ": a live direct send of /a refused with HTTP 400".
void TokenAwareAPIClient::noteRefusedDirectSend(const platform::UrlRequest& request, int status) {
  if (!VernaloKeptRequests::canKeep(request)) return;
  const std::string path = request.url() ? request.url()->path() : "?";
  metrics_->recordDroppedEvents(
      "terminal", 1,
      ": a live direct send of " + path + " refused with HTTP " + std::to_string(status));
}

// ---- the session start ----

void TokenAwareAPIClient::handleStartRequest(const Endpoint& endpoint,
                                             std::optional<std::string> body,
                                             std::shared_ptr<const AnswerDelivery> delivery) {
  // Answers without calling startAnswers_, so a start tried offline neither removes the stored
  // token nor settles the gate.
  if (offline_.isOffline()) {
    la.warning("Start request attempted while offline - failing request");
    delivery->failed(mappedUrlError(platform::UrlErrorCode::notConnectedToInternet))();
    return;
  }
  la.verbose("Starting token refresh request via pipeline");
  executeStartRequest(endpoint, std::move(body), std::move(delivery));
}

void TokenAwareAPIClient::executeStartRequest(const Endpoint& endpoint,
                                              std::optional<std::string> body,
                                              std::shared_ptr<const AnswerDelivery> delivery) {
  // Both are read before the send: handle() compares this lane with the one current when the
  // answer arrives, and hands the epoch on with the answer's settings.
  const std::uint64_t epoch = gate_->configurationEpoch();
  const std::optional<std::string> laneId = currentLaneId();
  // Starts pass no lane endpoint, whereas other requests pass the one captured at their send.
  auto url = RequestBuilder::makeURL(endpoint, std::nullopt);
  if (!url) {
    // Both calls are needed: the first removes the token and settles the gate but does not answer
    // the caller, which the second does.
    startAnswers_.failed(SimplifiedAPIError::invalidRequest());
    delivery->failed(SimplifiedAPIError::invalidRequest())();
    return;
  }
  platform::UrlRequest request = baseRequest(*url, endpoint, std::move(body));
  if (auto stamp = currentLaneId())
    request = VernaloRequestStamp::stamp(std::move(request), *stamp);

  // The start runs outside the admission and the request gate, so ordinary requests that fill
  // either of them cannot hold it up.
  auto pipeline = PipelineChains::start(transport(), metrics_);
  // Unlike runUnderPermit(), this waits for the main thread when called from another one, since
  // begin() hops there synchronously.
  auto cover = BackgroundTaskCover::begin(app_);
  pipeline->execute(std::move(request), [self = shared_from_this(), laneId, epoch, delivery,
                                         cover](TransportResult result) {
    self->startAnswers_.handle(laneId, epoch, *delivery, std::move(result));
    // Ended only after handle() returns, so storing the token, settling the gate and queueing the
    // fill of waiting events are all done before the end is asked for.
    cover->endOnMain();
  });
}

// ---- network and foreground ----

void TokenAwareAPIClient::handleNetworkRecovery() {
  la.info("Network recovered - triggering online recovery process");
  gate_->refresh(tokens_->getCurrentToken(), [](bool started) {
    if (started) {
      la.info("Start request successful after network recovery");
    } else {
      la.warning(
          "No session start after network recovery: it failed, or the app has not asked for one");
    }
  });
  // The drain does not wait for the refresh above or depend on its result. After the delay it runs
  // if a start has been requested by then and a drain was supplied. The block holds the gate and
  // the drain, not the client, so it works even when the client is gone.
  platform::DispatchQueue::main().asyncAfter(kRecoveryDrainDelay, [gate = gate_, drain = drain_] {
    if (!gate->startRequested()) return;
    la.info("Triggering batch processing after network recovery");
    if (drain) drain();
  });
}

// Changes no state: session starts and the transport ask the offline router themselves.
void TokenAwareAPIClient::handleNetworkLoss() {
  la.info("Network lost - switching to offline mode");
}

void TokenAwareAPIClient::handleWillEnterForeground() {
  askForSessionOnForeground(offline_, [](bool) {});
}

void TokenAwareAPIClient::askForSessionOnForeground(OfflineModeManaging& network,
                                                    std::function<void(bool)> completion) {
  // `network` is captured by reference and must still exist when the queue reaches this block,
  // while the gate is held by a shared pointer. The caller returns at once, and the completion
  // later runs on another thread: with false when there is no network, otherwise with what the
  // gate reports.
  executionQueue_->async([gate = gate_, &network, completion = std::move(completion)] {
    if (!network.isOnline()) {
      la.debug("Foreground with no network: the network's return recovers the session");
      if (completion) completion(false);
      return;
    }
    gate->askOnForeground([completion](bool obtained) {
      if (obtained) la.info("Session request successful after returning to the foreground");
      if (completion) completion(obtained);
    });
  });
}

}  // namespace vernalo
