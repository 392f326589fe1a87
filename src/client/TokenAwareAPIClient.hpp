#pragma once
// The one client through which every API request of the framework reaches the collection service.
//
// Ordinary requests: the body is encoded on the caller's thread, where the session gate's
// configuration epoch and the current lane are captured too; on the execution queue
// "qx.vernalo.api.execution" the URL request is built on that lane and stamped; under a permit of
// the request gate a new pipeline of the direct chain (PipelineChains) runs it over the client's
// transport. The answer handler turns what the pipeline reports into the caller's result by the
// answer rules (AnswerRules), keeping a direct send that failed for a passing reason in its lane's
// event queue. A request the event queue may take waits first, in order, for a place among the
// requests of its kind on the road (BundleAdmission), so a burst keeps a bounded number of pipeline
// runs in memory; its place is given back when its answer is delivered. While it waits there its
// body is held packed against the bodies of the requests waiting beside it (TextPacker). Every
// outcome from the pipeline reaches the caller on the main queue; three early failures do not
// (encoding and start-while-offline on the caller's thread, no URL on the execution queue).
//
// The session start (an endpoint with isStartRequest) leaves that road after the encoding: it is
// built and sent on the caller's thread through the start chain, and its answer goes to the
// StartAnswerHandler (which opens or closes the session gate); its completion runs on the
// pipeline's thread.
//
// The client also follows the network ("qx.vernalo.network.recovered" / ".lost") and the app's
// return to the foreground, asking the session gate for a session when they call for one.
//
// Threads: every public operation may be called from any thread. The transport is the only field
// that changes; it is swapped whole under a lock. Tokens and answer bodies never reach a log line
// whole (see StartAnswerHandler).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/Endpoint.hpp"
#include "api/SimplifiedAPIError.hpp"
#include "client/AnswerDelivery.hpp"
#include "client/AppActivity.hpp"
#include "client/BundleAdmission.hpp"
#include "client/CoveredHandOff.hpp"
#include "client/StartAnswerHandler.hpp"
#include "core/memory/PackedText.hpp"
#include "core/network/RequestBodyState.hpp"
#include "events/lanes/LaneRefresherPort.hpp"
#include "events/storage/BatchStorage.hpp"
#include "json/Json.hpp"
#include "pipeline/NetworkRequestGate.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/OfflineMode.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/RetryPolicy.hpp"
#include "pipeline/Transport.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/foundation/NotificationCenter.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class ConfigurationInForce;
class NetworkingPipelineMetrics;

class TokenAwareAPIClient : public std::enable_shared_from_this<TokenAwareAPIClient> {
 public:
  static constexpr const char* kExecutionQueueLabel = "qx.vernalo.api.execution";
  static constexpr const char* kWillEnterForegroundNotification =
      "UIApplicationWillEnterForegroundNotification";
  // The time-out of every request the client builds, the start included.
  static constexpr std::chrono::seconds kRequestTimeout{60};
  // Between a network recovery and the drain it asks for.
  static constexpr std::chrono::milliseconds kRecoveryDrainDelay{1000};
  // The transport every start installs: a RetryingTransport with this policy over a
  // URLSessionTransport of the default session configuration.
  static RetryPolicy transportPolicy() { return RetryPolicy{5, 1.0, 3, 0.2}; }

  // What the client reads and calls outside itself. Empty members take the process-wide ones.
  struct Environment {
    // The offline reading; it must outlive the client and the transports it makes. None: a router
    // of its own (OfflineModeRouter), which the client starts monitoring.
    OfflineModeManaging* offline = nullptr;
    // The configuration in force its transports follow and its batching stage and request gate
    // read; none: one of its own (the placeholder).
    std::shared_ptr<const ConfigurationInForce> configuration;
    std::shared_ptr<VernaloSessionGate> gate;        // a gate of its own
    platform::NotificationCenter* center = nullptr;  // the default centre
    std::shared_ptr<AppActivity> app;                // AppActivity::platform()
    // The event queue (must outlive the client); none: a store of its own under the app's Caches.
    BatchStorageProtocol* storage = nullptr;
    std::shared_ptr<TransportProtocol> transport;  // a new transport, as renewTransport()
    std::shared_ptr<LaneRegistryPort> lanes;       // the gate's lane registry
    std::shared_ptr<KeptRequestsPort> kept;        // nothing kept
    std::shared_ptr<ForegroundWindowPort> window;  // no parking
    std::shared_ptr<LaneRefresherPort> refresher;  // no lane refreshed after a 401
    // The uploads' word of each event the batching stage queued; none: nobody is told.
    std::function<void(const BatchableEvent& event)> eventAdded;
    // Requests the event queue may take that are on the road at once (0: the default bound).
    std::size_t bundleAdmissionBound = 0;
    // Asks the uploads for a jittered drain; returns at once. Called on the main queue a while
    // after a network recovery. Empty: no drain.
    std::function<void()> drain;
    // The common answer fields its delivered answers of the current lane apply (the composition
    // root's tells screen recording of their settings); none: fields that tell nobody.
    std::shared_ptr<const CommonAnswerFields> answers;
    // The store whose token a network recovery's gate refresh carries; none: a DefaultTokenStore
    // of its own (the stored access token).
    std::shared_ptr<const TokenStoreProtocol> tokens;
    // The pipeline metrics its stages, transports and request gate count in and its refused and
    // unauthorised answers are recorded in (the composition root's); none: a stand-in of its own.
    std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr;
  };

  // A client over `environment`. The process's is made by the composition root (VernaloSdk), which
  // keeps it for the process; its observers are removed when it is destroyed. The request gate's
  // capacity and mode are read here, once, from the configuration in force.
  static std::shared_ptr<TokenAwareAPIClient> create(Environment environment);
  static std::shared_ptr<TokenAwareAPIClient> create();
  ~TokenAwareAPIClient();
  TokenAwareAPIClient(const TokenAwareAPIClient&) = delete;
  TokenAwareAPIClient& operator=(const TokenAwareAPIClient&) = delete;

  // A new RetryingTransport (transportPolicy(), asking `permitsSend` before each attempt: the
  // session gate's sendPermission(); ending a send at once on a transport error while `isOffline`)
  // over a URLSessionTransport that follows `configuration` (never null); both count in `metrics`
  // (none: stand-ins of their own).
  static std::shared_ptr<TransportProtocol> makeTransport(
      std::shared_ptr<const ConfigurationInForce> configuration,
      std::function<bool(const platform::UrlRequest&)> permitsSend, std::function<bool()> isOffline,
      std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr);

  // Installs a new transport, made by makeTransport over the client's gate and offline reading,
  // under every pipeline the client builds from now on (each start does, so the transport follows
  // the configuration in force). Any thread.
  void renewTransport();
  // The client's offline reading as a retrying transport's check; it holds what it reads. Any
  // thread.
  std::function<bool()> offlineCheck() const;

  // The transport under every pipeline the client builds from now on. Any thread.
  std::shared_ptr<TransportProtocol> transport() const;
  void setTransport(std::shared_ptr<TransportProtocol> transport);

  // The generic entry: encodes `body` (a wire model with toJson(), see encodeBody) and sends it;
  // `completion` gets the answer decoded as Answer (a wire model with fromJson()) or a
  // SimplifiedAPIError, exactly once (threads: see the top of this file). `bodyState`: what the
  // body's "state" object holds, stamped on the request for the stages that would read it back
  // (only for a model whose text is a JSON object with its state under "state").
  template <class Answer, class Body>
  void request(const Endpoint& endpoint, const std::optional<Body>& body,
               ApiCompletion<Answer> completion,
               std::optional<RequestBodyState> bodyState = std::nullopt) {
    std::optional<std::string> bytes;
    if (body) {
      auto encoded = encodeBody(*body);
      if (!encoded) {
        if (completion)
          completion(std::unexpected(SimplifiedAPIError::encodingError(encoded.error())));
        return;
      }
      bytes = std::move(*encoded);
    }
    send(endpoint, std::move(bytes), std::make_shared<TypedDelivery<Answer>>(std::move(completion)),
         body ? std::move(bodyState) : std::nullopt);
  }

  // The bytes of a body: encodeText() for a whole model (directly where it writes its own text),
  // encode() of its tree otherwise; the same bytes and refusals either way.
  template <class Body>
  static std::expected<std::string, json::EncodeError> encodeBody(const Body& body) {
    if constexpr (json::Model<Body>) {
      return json::encodeText(body);
    } else {
      return json::encode(body.toJson());
    }
  }

  // The same with the body already encoded (none: no body).
  void send(const Endpoint& endpoint, std::optional<std::string> body,
            std::shared_ptr<const AnswerDelivery> delivery,
            std::optional<RequestBodyState> bodyState = std::nullopt);

  // Asks for a session after the app came to the foreground: on the execution queue, online asks
  // the gate (askOnForeground), anything else answers false without asking. Returns at once.
  void askForSessionOnForeground(OfflineModeManaging& network,
                                 std::function<void(bool)> completion);

  // Whether a direct send that failed with `error` should go to its lane's event queue: an HTTP
  // status 401, 408, 429 or 5xx, or a network error other than cancelled.
  static bool keepsDirectSend(const SimplifiedAPIError& error);

  NetworkRequestGate& requestGate() { return *requestGate_; }
  const BundleAdmission& bundleAdmission() const { return admission_; }
  platform::DispatchQueue& executionQueue() const { return *executionQueue_; }
  BatchStorageProtocol& storage() const { return *storage_; }

 private:
  struct Captured;
  struct Answering;

  explicit TokenAwareAPIClient(Environment environment);
  void setupOfflineModeHandling();

  // Queues executeRequest() on the execution queue.
  void queueExecution(const Endpoint& endpoint, std::optional<std::string> body, Captured captured,
                      std::shared_ptr<const AnswerDelivery> delivery);
  // Gives an admitted request's place in the admission line back.
  void leaveAdmission();
  void executeRequest(const Endpoint& endpoint, std::optional<std::string> body, Captured captured,
                      std::shared_ptr<const AnswerDelivery> delivery);
  void runUnderPermit(platform::UrlRequest request, Captured captured,
                      std::shared_ptr<const AnswerDelivery> delivery);
  // The pipeline run of a request under its background-task cover (in `answering`). Execution
  // queue.
  void runCovered(platform::UrlRequest request, Answering answering,
                  std::shared_ptr<const AnswerDelivery> delivery);
  // The caller's call for the run's outcome `result`; `request` is the request it is of, as the run
  // tells it (none after a stage's later answer: nothing to keep again then).
  AnswerDelivery::Call answerOf(const platform::UrlRequest* request, const Answering& answering,
                                const AnswerDelivery& delivery, TransportResult result);
  bool keep(const platform::UrlRequest& request);
  // Whether requests to `endpoint` wait for a place in the bundle admission.
  static bool waitsForAdmission(const Endpoint& endpoint);
  // The direct chain over the transport in force, made again only when the transport changed.
  std::shared_ptr<NetworkingPipeline> directPipeline();
  // A refused direct send of data the queue could have kept is counted as dropped.
  void noteRefusedDirectSend(const platform::UrlRequest& request, int status);

  void handleStartRequest(const Endpoint& endpoint, std::optional<std::string> body,
                          std::shared_ptr<const AnswerDelivery> delivery);
  void executeStartRequest(const Endpoint& endpoint, std::optional<std::string> body,
                           std::shared_ptr<const AnswerDelivery> delivery);

  void handleNetworkRecovery();
  void handleNetworkLoss();
  void handleWillEnterForeground();

  std::optional<std::string> currentLaneId() const;

  // The router of the client's own when the environment names no offline reading.
  const std::shared_ptr<OfflineModeRouter> ownOffline_;
  OfflineModeManaging& offline_;
  const std::shared_ptr<const ConfigurationInForce> configuration_;
  const std::shared_ptr<VernaloSessionGate> gate_;
  platform::NotificationCenter& center_;
  const std::shared_ptr<AppActivity> app_;
  // The store of the client's own when the environment names no event queue.
  const std::unique_ptr<BatchStorageRouter> ownStorage_;
  BatchStorageProtocol* const storage_;
  const std::shared_ptr<LaneRegistryPort> lanes_;
  const std::shared_ptr<KeptRequestsPort> kept_;
  const std::shared_ptr<ForegroundWindowPort> window_;
  const std::shared_ptr<LaneRefresherPort> refresher_;
  const std::function<void(const BatchableEvent& event)> eventAdded_;
  const std::shared_ptr<const CommonAnswerFields> answers_;
  const std::shared_ptr<const TokenStoreProtocol> tokens_;
  const StartAnswerHandler startAnswers_;
  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  const std::unique_ptr<NetworkRequestGate> requestGate_;
  const std::shared_ptr<platform::DispatchQueue> executionQueue_;

  const std::shared_ptr<CoveredHandOff> handOff_;
  BundleAdmission admission_;
  // Packs the bodies of the requests waiting in the admission line.
  TextPacker packer_;
  const std::function<void()> drain_;

  // Guards the transport and the direct chain made over it.
  mutable std::mutex transportLock_;
  std::shared_ptr<TransportProtocol> transport_;
  std::shared_ptr<NetworkingPipeline> directPipeline_;

  std::vector<platform::ObserverToken> observers_;
};

}  // namespace vernalo
