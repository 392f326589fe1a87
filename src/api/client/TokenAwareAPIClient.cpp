/*
 * Sends API requests and turns their answers into delivery callbacks, along two paths that part in
 * send. A generic request notes its lane and configuration epoch, hops to the execution queue,
 * takes a permit and a background cover, then runs an interceptor pipeline; answerOf decides
 * between queued, decoded and failed. A session start skips the queue, permit and auth; its
 * answer, unless the lane changed meanwhile, stores or removes the access token and settles the
 * session gate. Both paths share the transport. Observers ask for a session when the network or
 * the foreground returns.
 */
#include "api/client/TokenAwareAPIClient.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "api/ErrorMapper.hpp"
#include "api/Responses.hpp"
#include "api/client/ClientSeams.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/kept/VernaloKeptRequests.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "events/storage/LaneId.hpp"
#include "pipeline/AuthInterceptor.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "pipeline/QueueingInterceptors.hpp"
#include "pipeline/RequestBuilder.hpp"
#include "pipeline/RequestInterceptors.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "pipeline/TokenStore.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo {

// What was in force when send was called, carried along because the lane and the configuration can
// change while the request waits. The cover is empty until runUnderPermit fills it in a copy;
// runCovered uses it without a null check, so a request must pass through there first.
struct TokenAwareAPIClient::Captured {
  std::optional<PipelineLane> lane;
  std::optional<std::string> laneId;
  std::uint64_t epoch = 0;
  std::shared_ptr<BackgroundTaskCover> cover;
};

namespace {

std::optional<std::string> laneIdOf(const std::optional<PipelineLane>& lane) {
  if (!lane) return std::nullopt;
  return laneIdFor(lane->endpoint, lane->appKey);
}

bool isKeepableStatus(int status) {
  return status == 401 || status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// The rest of the 4xx range, such as 400 or 404. The three exceptions mirror isKeepableStatus; a
// 4xx status added there and not here would be counted as refused when storing it fails.
bool isRefusedStatus(int status) {
  return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The synthetic answer of a request stored in its lane's event queue: 202 with
// "x-tremok-synthetic" "queued" and one of the four queue reasons (names and values in any case).
bool isQueuedAnswer(const platform::HttpUrlResponse& response) {
  if (response.statusCode() != 202) return false;
  auto synthetic = response.value(SyntheticQueuedAnswer::kSyntheticHeader);
  if (!synthetic || lowered(*synthetic) != "queued") return false;
  const std::string reason =
      lowered(response.value(SyntheticQueuedAnswer::kQueueReasonHeader).value_or(""));
  static constexpr std::array<const char*, 4> kReasons = {"batching", "offline", "captive-portal",
                                                          "kept"};
  for (const char* known : kReasons) {
    if (reason == known) return true;
  }
  return false;
}

// Decodes strictly: C3 A9 keeps the low bits 3 of the lead, then (3 << 6) | 0x29 gives 0xE9, above
// the two-byte minimum 0x80, so it passes. Empty text is valid.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      min = 0x10000;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    std::uint32_t code = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below 0x80. Surrogates and values
    // above 0x10FFFF are no characters in UTF-8 either.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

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

TokenAwareAPIClient& TokenAwareAPIClient::shared() {
  // Never destroyed: answers and observers may still run while the process exits.
  static auto* instance = [] {
    // Owned by a shared_ptr although it is never freed, because the send path and the observers
    // rely on shared_from_this and weak_from_this.
    auto* client = new std::shared_ptr<TokenAwareAPIClient>(new TokenAwareAPIClient(Environment{}));
    (*client)->keepsObservers_ = true;
    (*client)->setupOfflineModeHandling();
    return client;
  }();
  return **instance;
}

std::shared_ptr<TokenAwareAPIClient> TokenAwareAPIClient::create() { return create(Environment{}); }

std::shared_ptr<TokenAwareAPIClient> TokenAwareAPIClient::create(Environment environment) {
  // Observers are set up after construction: inside the constructor no shared_ptr owns the object
  // yet, so weak_from_this would be empty and the callbacks would do nothing.
  std::shared_ptr<TokenAwareAPIClient> client(new TokenAwareAPIClient(std::move(environment)));
  client->setupOfflineModeHandling();
  return client;
}

// A service left empty in the environment is replaced by its default. An injected transport is
// used as handed over, without the retry wrapper makeTransport adds.
TokenAwareAPIClient::TokenAwareAPIClient(Environment environment)
    : offline_(environment.offline ? *environment.offline : OfflineMode::shared()),
      gate_(environment.gate ? environment.gate : VernaloSessionGate::shared().shared_from_this()),
      center_(environment.center ? *environment.center
                                 : platform::NotificationCenter::defaultCenter()),
      app_(environment.app ? environment.app : AppActivity::platform()),
      storage_(environment.storage ? environment.storage : &BatchStorage::shared()),
      requestGate_(std::make_unique<NetworkRequestGate>()),
      executionQueue_(platform::DispatchQueue::create(
          kExecutionQueueLabel, platform::QueueKind::concurrent, platform::Qos::utility)),
      transport_(environment.transport ? environment.transport : makeTransport()) {
  networkingPipelineMetrics().recordRequestGateConfigured(0);
  // The only time the capacity is set: a later configuration does not change it.
  requestGate_->updateCapacity(
      ConfigurationInForce::shared().current()->networking.requestMaxConcurrentInFlight);
}

TokenAwareAPIClient::~TokenAwareAPIClient() {
  if (keepsObservers_) return;
  for (const auto& token : observers_) center_.removeObserver(token);
}

std::shared_ptr<TransportProtocol> TokenAwareAPIClient::makeTransport() {
  return RetryingTransport::make(std::make_shared<URLSessionTransport>(), transportPolicy());
}

// Returns a copy taken under the lock, so a pipeline already built keeps its transport alive and
// goes on with it after setTransport swaps in another.
std::shared_ptr<TransportProtocol> TokenAwareAPIClient::transport() const {
  std::lock_guard lock(transportLock_);
  return transport_;
}

void TokenAwareAPIClient::setTransport(std::shared_ptr<TransportProtocol> transport) {
  std::lock_guard lock(transportLock_);
  transport_ = std::move(transport);
}

void TokenAwareAPIClient::setupOfflineModeHandling() {
  offline_.startMonitoring();
  // The callbacks hold the client weakly; a strong reference would keep it alive as long as the
  // center holds them, and the destructor that removes them would not run.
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
  return laneIdOf(PipelineNeighbours::laneRegistry()->currentLane());
}

// ---- the generic send path ----

void TokenAwareAPIClient::send(const Endpoint& endpoint, std::optional<std::string> body,
                               std::shared_ptr<const AnswerDelivery> delivery) {
  // A start branches off before the execution queue and the permit gate, so it does not wait
  // behind generic requests.
  if (endpoint.isStartRequest) {
    handleStartRequest(endpoint, std::move(body), std::move(delivery));
    return;
  }
  auto captured = std::make_shared<Captured>();
  // Read on the calling thread, before the hop, so the request stays tied to the lane and epoch it
  // was made in.
  captured->epoch = gate_->configurationEpoch();
  captured->lane = PipelineNeighbours::laneRegistry()->currentLane();
  captured->laneId = laneIdOf(captured->lane);
  executionQueue_->async([self = shared_from_this(), endpoint, body = std::move(body),
                          captured = std::shared_ptr<const Captured>(std::move(captured)),
                          delivery = std::move(delivery)]() mutable {
    self->executeRequest(endpoint, std::move(body), std::move(captured), std::move(delivery));
  });
}

void TokenAwareAPIClient::executeRequest(const Endpoint& endpoint, std::optional<std::string> body,
                                         std::shared_ptr<const Captured> captured,
                                         std::shared_ptr<const AnswerDelivery> delivery) {
  std::optional<std::string> laneEndpoint;
  if (captured->lane) laneEndpoint = captured->lane->endpoint;
  auto url = RequestBuilder::makeURL(endpoint, laneEndpoint);
  if (!url) {
    // The first call builds the callback and the second runs it on the spot. No permit or cover is
    // held yet, so nothing needs to be released.
    delivery->failed(SimplifiedAPIError::invalidRequest())();
    return;
  }
  platform::UrlRequest request = baseRequest(*url, endpoint, std::move(body));
  // A request made before a lane existed but built after one was adopted carries that lane.
  const std::optional<std::string> stamp = captured->laneId ? captured->laneId : currentLaneId();
  if (stamp) request = VernaloRequestStamp::stamp(std::move(request), *stamp);

  // The permit outlives this block: it goes back through leave() in runCovered's completion, so
  // whatever is added between here and there must still reach that call once.
  requestGate_->withPermit(
      [self = shared_from_this(), request = std::move(request), captured = std::move(captured),
       delivery = std::move(delivery)] { self->runUnderPermit(request, captured, delivery); });
}

void TokenAwareAPIClient::runUnderPermit(platform::UrlRequest request,
                                         std::shared_ptr<const Captured> captured,
                                         std::shared_ptr<const AnswerDelivery> delivery) {
  // The cover is begun on the main thread and the run goes on back on the execution queue: no
  // thread of the queue waits for the main thread meanwhile, however many requests arrive at once.
  BackgroundTaskCover::beginThen(app_, [self = shared_from_this(), request = std::move(request),
                                        captured = std::move(captured),
                                        delivery = std::move(delivery)](
                                           std::shared_ptr<BackgroundTaskCover> cover) mutable {
    auto withCover = std::make_shared<Captured>(*captured);
    withCover->cover = std::move(cover);
    self->executionQueue_->async([self, request = std::move(request),
                                  captured = std::shared_ptr<const Captured>(std::move(withCover)),
                                  delivery = std::move(delivery)]() mutable {
      self->runCovered(std::move(request), std::move(captured), std::move(delivery));
    });
  });
}

void TokenAwareAPIClient::runCovered(platform::UrlRequest request,
                                     std::shared_ptr<const Captured> captured,
                                     std::shared_ptr<const AnswerDelivery> delivery) {
  // The order matters. Offline and batching, which are given the event storage, stand ahead of
  // auth, so a request can be stored without first passing auth. Such a request comes back as the
  // synthetic 202 that isQueuedAnswer recognises.
  auto pipeline = NetworkingPipeline::make(
      {std::make_shared<RequestIdInterceptor>(kRequestIdHeaderName),
       std::make_shared<HeadersInterceptor>(),
       std::make_shared<VernaloForegroundWindowInterceptor>(),
       std::make_shared<OfflineInterceptor>(offline_, *storage_),
       std::make_shared<BatchingInterceptor>(*storage_), std::make_shared<AuthInterceptor>(gate_)},
      transport());
  // The completion takes its own copy of the request as it was before the interceptors, since
  // answerOf may have to store it.
  pipeline->execute(request, [self = shared_from_this(), request, captured = std::move(captured),
                              delivery = std::move(delivery)](TransportResult result) {
    // The answer is settled first, since it may store the request; the callback is put on the main
    // queue before the cover is ended, and the permit is released last, letting the next request
    // in.
    AnswerDelivery::Call call = self->answerOf(request, *captured, *delivery, std::move(result));
    platform::DispatchQueue::main().async(std::move(call));
    captured->cover->endOnMain();
    self->requestGate_->leave();
  });
}

// Picks one callback and leaves running it to the caller. A 503 is stored and reported as queued,
// or fails as httpError(503) if it cannot be stored; a 404 is noted as refused and fails; a 200 is
// decoded, and a body the delivery cannot decode fails.
AnswerDelivery::Call TokenAwareAPIClient::answerOf(const platform::UrlRequest& request,
                                                   const Captured& captured,
                                                   const AnswerDelivery& delivery,
                                                   TransportResult result) {
  if (!result) {
    if (keepsDirectSend(result.error()) && keep(request)) return delivery.queued();
    return delivery.failed(ErrorMapper::mapTransportError(result.error()));
  }
  const platform::HttpUrlResponse& response = result->response;
  const int status = response.statusCode();
  // Must come before the 2xx branch: a synthetic 202 lies in that range and would be decoded as a
  // server's answer.
  if (isQueuedAnswer(response)) return delivery.queued();
  if (isKeepableStatus(status) && keep(request)) return delivery.queued();
  noteRefusedDirectSend(request, status);
  if (status >= 200 && status <= 299) {
    // After a lane switch the session id and settings in the body belong to the earlier lane and
    // must not be stored; the caller still gets the decoded answer.
    if (PipelineNeighbours::laneRegistry()->isCurrent(captured.laneId)) {
      applyCommonResponseFields(result->body, captured.epoch);
    }
    auto decoded = delivery.decoded(result->body);
    if (!decoded) return delivery.failed(decoded.error());
    return *decoded;
  }
  if (status == 401) {
    std::optional<std::string> path;
    if (response.url()) path = response.url()->path();
    networkingPipelineMetrics().recordHttp401AfterRefresh(path);
  }
  return delivery.failed(SimplifiedAPIError::httpError(status));
}

bool TokenAwareAPIClient::keep(const platform::UrlRequest& request) {
  if (!VernaloKeptRequests::canKeep(request)) return false;
  return VernaloKeptRequests::keep(request, *storage_).has_value();
}

bool TokenAwareAPIClient::keepsDirectSend(const SimplifiedAPIError& error) {
  switch (error.kind()) {
    case SimplifiedAPIError::Kind::httpError:
      return isKeepableStatus(static_cast<int>(error.statusCode()));
    case SimplifiedAPIError::Kind::networkError:
      // A cancelled load must not come back from the queue; a lost connection (-1005) in the same
      // domain is kept, as is a network error with no underlying one.
      return !(error.underlying() &&
               error.underlying()->domain == UnderlyingError::kUrlErrorDomain &&
               error.underlying()->code == ErrorMapper::kUrlErrorCancelled);
    default:
      return false;
  }
}

void TokenAwareAPIClient::noteRefusedDirectSend(const platform::UrlRequest& request, int status) {
  if (!isRefusedStatus(status) || !VernaloKeptRequests::canKeep(request)) return;
  const std::string path = request.url() ? request.url()->path() : "?";
  networkingPipelineMetrics().recordDroppedEvents(
      "terminal", 1,
      ": a live direct send of " + path + " refused with HTTP " + std::to_string(status));
}

// ---- the session start ----

void TokenAwareAPIClient::handleStartRequest(const Endpoint& endpoint,
                                             std::optional<std::string> body,
                                             std::shared_ptr<const AnswerDelivery> delivery) {
  if (offline_.isOffline()) {
    la.warning("Start request attempted while offline - failing request");
    // Fails before the session state is touched: the stored token stays and the gate is not
    // settled, unlike the failures further down the start path.
    delivery->failed(mappedUrlError(platform::UrlErrorCode::notConnectedToInternet))();
    return;
  }
  la.verbose("Starting token refresh request via pipeline");
  executeStartRequest(endpoint, std::move(body), std::move(delivery));
}

void TokenAwareAPIClient::executeStartRequest(const Endpoint& endpoint,
                                              std::optional<std::string> body,
                                              std::shared_ptr<const AnswerDelivery> delivery) {
  const std::uint64_t epoch = gate_->configurationEpoch();
  const std::optional<std::string> laneId = currentLaneId();
  auto url = RequestBuilder::makeURL(endpoint, std::nullopt);
  if (!url) {
    handleStartFailure(SimplifiedAPIError::invalidRequest());
    delivery->failed(SimplifiedAPIError::invalidRequest())();
    return;
  }
  platform::UrlRequest request = baseRequest(*url, endpoint, std::move(body));
  if (auto stamp = currentLaneId())
    request = VernaloRequestStamp::stamp(std::move(request), *stamp);

  // No auth step, since the start is what obtains the token, and no offline or batching step, so
  // it is not stored for later.
  auto pipeline =
      NetworkingPipeline::make({std::make_shared<RequestIdInterceptor>(kRequestIdHeaderName),
                                std::make_shared<HeadersInterceptor>(),
                                std::make_shared<MetricsInterceptor>(kRequestIdHeaderName)},
                               transport());
  auto cover = BackgroundTaskCover::begin(app_);
  pipeline->execute(std::move(request), [self = shared_from_this(), laneId, epoch, delivery,
                                         cover](TransportResult result) {
    self->handleStartAnswer(laneId, epoch, *delivery, std::move(result));
    cover->endOnMain();
  });
}

void TokenAwareAPIClient::handleStartAnswer(const std::optional<std::string>& laneId,
                                            std::uint64_t epoch, const AnswerDelivery& delivery,
                                            TransportResult result) {
  // Checked before all else: an answer for an earlier lane must not replace the token, the session
  // id or the gate's state of the current one.
  if (currentLaneId() != laneId) {
    la.info("Start answer ignored: the app switched to another lane while it was on the network");
    delivery.failed(SimplifiedAPIError::cancelled())();
    return;
  }
  if (!result) {
    const SimplifiedAPIError mapped = ErrorMapper::mapTransportError(result.error());
    handleStartFailure(mapped);
    delivery.failed(mapped)();
    return;
  }
  // A start answered with an error status is a failed start, whatever its body holds.
  const int status = result->response.statusCode();
  if (status < 200 || status > 299) {
    const SimplifiedAPIError failure = SimplifiedAPIError::httpError(status);
    handleStartFailure(failure);
    delivery.failed(failure)();
    return;
  }
  const std::string& body = result->body;
  auto parsed = json::parse(body);
  auto answer = parsed ? StartResponse::fromJson(*parsed)
                       : json::Decoded<StartResponse>(std::unexpected(parsed.error()));
  if (!answer) {
    startDecodingFailure(body, SimplifiedAPIError::decodingError(answer.error()), delivery);
    return;
  }
  // Without a token no request could be authorised: the start failed.
  if (answer->token.empty()) {
    const SimplifiedAPIError failure = SimplifiedAPIError::tokenMissing();
    handleStartFailure(failure);
    delivery.failed(failure)();
    return;
  }
  // The session id is stored and the waiting events are queued for filling before
  // handleStartSuccess settles the gate, so uploads released by it come afterwards. Without a lane
  // this step is skipped; with an empty session id the window is closed without one and the events
  // stay as they are.
  if (laneId) {
    if (!answer->sessionId.empty()) {
      Storage::setSessionId(answer->sessionId);
      ForegroundWindowCloseSeam::close(answer->sessionId, laneId);
      // Queued, not waited for: with a large backlog the store may still be reading it, and the
      // start must not wait for that. Uploads come after it in the queue's order.
      storage_->fillWaitingEventsLater(*laneId, answer->sessionId);
    } else {
      ForegroundWindowCloseSeam::close(std::nullopt, std::nullopt);
    }
  }
  handleStartSuccess(answer->token);
  applyCommonResponseFields(body, epoch);
  // The body passed as a StartResponse, but the caller's own decoder can still refuse it.
  // startDecodingFailure then takes the success back: it removes the token and settles the gate as
  // failed.
  auto decoded = delivery.decoded(body);
  if (!decoded) {
    startDecodingFailure(body, decoded.error(), delivery);
    return;
  }
  (*decoded)();
}

void TokenAwareAPIClient::handleStartSuccess(const std::string& token) {
  la.verbose("Token refresh successful");
  // Stored before the gate is settled, so the token is in place when waiting work goes on.
  KeychainWrapper::shared().set(kAccessTokenItem, token);
  gate_->settle(true, true);
  offline_.clearCaptivePortalSuspicion();
}

void TokenAwareAPIClient::handleStartFailure(const SimplifiedAPIError& error) {
  la.error("Token refresh failed: " + error.errorDescription());
  KeychainWrapper::shared().remove(kAccessTokenItem);
  gate_->settle(false, true);
  // A captive portal is suspected after a network error alone; an httpError(500), for one, leaves
  // the suspicion as it was.
  if (error.kind() == SimplifiedAPIError::Kind::networkError) {
    offline_.markCaptivePortalSuspected();
  }
}

void TokenAwareAPIClient::startDecodingFailure(const std::string& body,
                                               const SimplifiedAPIError& error,
                                               const AnswerDelivery& delivery) {
  if (isValidUtf8(body)) {
    la.error(
        [&] { return "Start request decoding failed. Raw response: " + redactedForLog(body); });
  }
  handleStartFailure(error);
  delivery.failed(error)();
}

// Masks before it shortens, so a token value lying across the limit is still recognised. In
// {"token": "abc","n":1} the three letters give way to the mask inside the quotes, the space after
// the colon is dropped and the rest is copied; for {"token":null} the mask stands without quotes.
std::string TokenAwareAPIClient::redactedForLog(std::string_view text, std::size_t limit) {
  static constexpr std::string_view kKey = "\"token\"";
  static constexpr std::string_view kMask = "<redacted>";
  std::string out;
  out.reserve(std::min(text.size(), limit) + kMask.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t key = text.find(kKey, at);
    if (key == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    std::size_t cursor = key + kKey.size();
    out.append(text.substr(at, cursor - at));
    while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
    // Without a colon after it the text is a value and not a key, as in {"kind":"token"}; it has
    // been copied already, so the search goes on behind it.
    if (cursor >= text.size() || text[cursor] != ':') {
      at = key + kKey.size();
      continue;
    }
    ++cursor;
    while (cursor < text.size() && std::isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
    out.append(":");
    // The value ends at its closing quote (a string) or at the next separator (anything else); an
    // unterminated value runs to the end of the text and is masked whole.
    std::size_t end = cursor;
    if (end < text.size() && text[end] == '"') {
      // Steps over the opening quote. A backslash then skips two bytes, so an escaped quote does
      // not end the value.
      ++end;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      // A backslash as the last byte moves end past the text, so it is clamped; the outer loop
      // then ends.
      end = std::min(end + 1, text.size());
      out.append("\"").append(kMask).append("\"");
    } else {
      while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
      out.append(kMask);
    }
    at = end;
  }
  if (out.size() <= limit) return out;
  // out[cut] is the first byte to drop. If a two-byte character fills bytes 9 and 10 and the limit
  // is 10, it is a continuation byte, and the cut moves back to 9 so the character goes whole. The
  // limit counts bytes, without the ellipsis.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  out.append("…");
  return out;
}

// ---- answers every request may carry ----

void TokenAwareAPIClient::applyCommonResponseFields(std::string_view body,
                                                    std::optional<std::uint64_t> sentInEpoch) {
  // A body that does not parse is passed over quietly; judging it is left to the delivery's
  // decoder. The lane is not checked here, so callers must have done that.
  auto parsed = json::parse(body);
  if (!parsed) return;
  auto answer = APICommonResponse::fromJson(*parsed);
  if (!answer) return;
  if (answer->sessionId && !answer->sessionId->empty()) Storage::setSessionId(answer->sessionId);
  if (answer->settings) {
    Storage::set(StorageKey::lastKnownSdkSettings, *answer->settings);
    ScreenRecordingConfigSeam::noteConfigResponseArrived(answer->settings->screenRecording,
                                                         sentInEpoch);
  }
}

// ---- network and foreground ----

void TokenAwareAPIClient::handleNetworkRecovery() {
  la.info("Network recovered - triggering online recovery process");
  // The refresh and the drain below run independently: the drain waits a fixed delay, not for the
  // refresh's outcome.
  gate_->refresh(DefaultTokenStore::shared().getCurrentToken(), [](bool started) {
    if (started) {
      la.info("Start request successful after network recovery");
    } else {
      la.warning(
          "No session start after network recovery: it failed, or the app has not asked for one");
    }
  });
  // Captures the gate alone, so the delay does not keep the client alive, and skips the drain if
  // no start was requested by then.
  platform::DispatchQueue::main().asyncAfter(kRecoveryDrainDelay, [gate = gate_] {
    if (!gate->startRequested()) return;
    la.info("Triggering batch processing after network recovery");
    UploadDrainSeam::scheduleJitteredDrain();
  });
}

void TokenAwareAPIClient::handleNetworkLoss() {
  la.info("Network lost - switching to offline mode");
}

void TokenAwareAPIClient::handleWillEnterForeground() {
  askForSessionOnForeground(offline_, [](bool) {});
}

void TokenAwareAPIClient::askForSessionOnForeground(OfflineModeManaging& network,
                                                    std::function<void(bool)> completion) {
  // The network is checked when the block runs, not when it is queued. It is captured by
  // reference, so the caller must keep it alive until then.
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
