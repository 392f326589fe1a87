#pragma once
// The sender of one lane's screen-recording uploads. For each upload it writes the body (a direct
// POST to "/sdk/screen-recording/shots", or one message of a POST to "/sdk/ingest/bundles"), runs
// the request through a pipeline of its own over a retrying transport, a send budget and an
// erasure gate, and reports how the upload ended as a settlement.
//
// An upload is still wanted while its uploader exists, no abandon() came after it started and the
// app has not stopped the SDK since (stops() unchanged). A stop ends it as a transport failure
// while offline, so its records stay queued; an abandon() ends it silently. A retry whose wait
// would end after the batch's in-flight hold (600 s after send()) is not made: the upload then
// settles as a transport failure and its records stay queued, instead of being answered while
// another pass already resends them.
//
// Threads: send() and abandon() from any thread; the upload proper starts on the uploader's serial
// queue "screenRecording.upload" (utility). Answers and the settlement of a posted request arrive
// on the pipeline's threads; early settlements (held by a stop, over the bundle cap, no request) on
// the queue. `lock_` guards the erasure count and the counters of every post; no lock is held while
// calling out. The queued start holds the uploader; everything later holds it weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/SimplifiedAPIError.hpp"
#include "events/lanes/LaneRefresherPort.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "pipeline/Interceptor.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "pipeline/Transport.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/net/UrlRequest.hpp"
#include "recording/upload/VernaloScreenRecordingShotsSender.hpp"
#include "recording/upload/VernaloShotsUpload.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class VernaloPlatformShotsUploader final
    : public VernaloScreenRecordingShotsSender,
      public std::enable_shared_from_this<VernaloPlatformShotsUploader> {
 public:
  static constexpr const char* kQueueLabel = "screenRecording.upload";
  // Answered attempts one request may use over all its send sequences.
  static constexpr std::int64_t kSendBudget = 5;
  // A bundle body of this many bytes or more is never sent.
  static constexpr std::size_t kBundleCapBytes = 10'485'760;
  // How long handed-off records stay out of planning; no retry waits beyond it.
  static constexpr double kHoldSeconds = 600.0;
  // The bundle's "x-tremok-upload-trigger".
  static constexpr const char* kUploadTrigger = "screen-recording";

  using BaseTransport = std::function<std::shared_ptr<TransportProtocol>()>;
  // Applies the body of a successful direct answer (session id, settings).
  using ApplyResponse = std::function<void(const std::string& body)>;
  // Builds the request of `upload`, taking over `body` (a frame batch's body is large: it is not
  // copied).
  using MakeRequest = std::function<std::optional<platform::UrlRequest>(
      std::string body, const VernaloShotsUpload& upload)>;
  using Interceptors = std::function<std::vector<std::shared_ptr<Interceptor>>()>;
  // Wraps a transport in a retrying transport of `attempts` attempts whose retries wait only as
  // `permitsWait` allows.
  using MakeLayerOne = std::function<std::shared_ptr<TransportProtocol>(
      std::shared_ptr<TransportProtocol> transport, std::int64_t attempts,
      RetryingTransport::PermitsWait permitsWait)>;
  // The number of app stops so far.
  using Stops = std::function<std::uint64_t()>;
  // Seconds of uptime; by default the platform clock's in force.
  using Uptime = std::function<double()>;
  using CurrentLaneId = std::function<std::optional<std::string>()>;

  // What the SDK's composition root hands every uploader it makes (from the recording host port,
  // the session gate and the lane registry).
  struct Port {
    // The shared base transport of a lane (none: the current lane's).
    std::function<std::shared_ptr<TransportProtocol>(const std::optional<VernaloLane>&)>
        baseTransport;
    ApplyResponse applyResponse;
    Stops stops;
    // The session gate's send permission, asked before every attempt. Empty: every attempt may
    // go (tests).
    RetryingTransport::PermitsSend permitsSend;
    // Whether the device is offline, asked by the retrying layers. Empty: never (tests).
    RetryingTransport::OfflineCheck isOffline;
    // The stages of every post, made afresh for each (see defaultInterceptors).
    Interceptors interceptors;
    // The current lane's id, for the lane stamp of a request sent without a lane.
    CurrentLaneId currentLaneId;
    // The pipeline metrics the retrying layers count their retries in. None: stand-ins of their
    // own (tests).
    std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr;
  };

  // The uploader of one lane: `lane` none for the current lane (its requests then go to the stored
  // API base URL and carry the current lane's stamp), else that lane. The answer of a direct upload
  // is applied only when `isCurrent`. With a `stop` every request is stamped as that stop's flush,
  // every retrying layer makes one attempt, and stops() reads a constant 0 (a stop flush is never
  // held by the stop it serves).
  static std::shared_ptr<VernaloPlatformShotsUploader> forLane(
      const std::optional<VernaloLane>& lane, bool isCurrent, const Port& port,
      std::optional<std::uint64_t> stop);

  // `queue` none: a new serial "screenRecording.upload" queue of utility quality.
  static std::shared_ptr<VernaloPlatformShotsUploader> make(
      BaseTransport baseTransport, ApplyResponse applyResponse, MakeRequest makeRequest,
      Interceptors interceptors, MakeLayerOne makeLayerOne, Stops stops,
      std::shared_ptr<platform::DispatchQueue> queue = nullptr, Uptime uptime = {});

  // The request id ("x-tremok-sdk-request-id"), fixed headers and authorisation stages, in this
  // order, counting in `metrics` (required); the authorisation stage over `gate` (required),
  // `lanes` (none: the gate's) and `refresher` (none: an old lane's 401 is final).
  static Interceptors defaultInterceptors(std::shared_ptr<NetworkingPipelineMetrics> metrics,
                                          std::shared_ptr<VernaloSessionGate> gate,
                                          std::shared_ptr<LaneRegistryPort> lanes = nullptr,
                                          std::shared_ptr<LaneRefresherPort> refresher = nullptr);

  // Stamps the upload with the erasure count and stops(), then returns; the upload goes on on the
  // queue (see the class comment). Any thread.
  void send(VernaloShotsUpload upload, SendAnswered onSendAnswered, Settled onSettled) override;
  // Every upload stamped before this call is dropped silently: before its request is built, at
  // its next attempt, or when its answer arrives. Any thread.
  void abandon() override;

  // The whole HTTP body of `upload` for its path: the shots body, or the bundle prefix, the shots
  // body and the bundle suffix; reserved once from the size estimate.
  static std::string body(const VernaloShotsUpload& upload);

  // The request function of a lane: the shots or bundle request of an upload, stamped as `stop`'s
  // flush when there is a stop.
  static MakeRequest productionRequestBuilder(const std::optional<VernaloLane>& lane,
                                              std::optional<std::uint64_t> stop,
                                              CurrentLaneId currentLaneId);
  // A POST of `body` to the shots endpoint of `lane` (none: the stored API base URL) with a 60 s
  // time-out, "x-tremok-sdk-request-id" `requestId` and the lane stamp (the lane's id, else
  // currentLaneId(), else none). None when no URL can be formed.
  static std::optional<platform::UrlRequest> shotsRequest(std::string body,
                                                          const std::string& requestId,
                                                          const std::optional<VernaloLane>& lane,
                                                          const CurrentLaneId& currentLaneId);
  // The same for the bundle endpoint, with "x-tremok-sdk-request-id" and "x-tremok-batch-id"
  // `bundleId`, "x-tremok-batch-count" "1", "x-tremok-batch-size" the body's byte count and
  // "x-tremok-upload-trigger" "screen-recording".
  static std::optional<platform::UrlRequest> bundleRequest(std::string body,
                                                           const std::string& bundleId,
                                                           const std::optional<VernaloLane>& lane,
                                                           const CurrentLaneId& currentLaneId);
  // Whether `error` (or the error a networkError carries) is the URL-loading error "not connected
  // to the internet" (-1009).
  static bool isOffline(const SimplifiedAPIError& error);

 private:
  struct SendStamp {
    std::int64_t erasures = 0;
    std::uint64_t stops = 0;
    double holdEndsAt = 0;  // uptime
  };
  struct PostCounters;

  VernaloPlatformShotsUploader(BaseTransport baseTransport, ApplyResponse applyResponse,
                               MakeRequest makeRequest, Interceptors interceptors,
                               MakeLayerOne makeLayerOne, Stops stops,
                               std::shared_ptr<platform::DispatchQueue> queue, Uptime uptime);

  void start(const VernaloShotsUpload& upload, const SendStamp& stamp,
             const SendAnswered& onSendAnswered, const Settled& onSettled);
  void post(platform::UrlRequest request, bool appliesAnswer, const SendStamp& stamp,
            SendAnswered onSendAnswered, Settled onSettled);
  std::shared_ptr<TransportProtocol> gatedBase(const SendStamp& stamp,
                                               const std::shared_ptr<PostCounters>& counters);
  bool stillWanted(const SendStamp& stamp);
  std::int64_t erasures() const;

  const std::shared_ptr<platform::DispatchQueue> queue_;
  const BaseTransport baseTransport_;
  const ApplyResponse applyResponse_;
  const MakeRequest makeRequest_;
  const Interceptors interceptors_;
  const MakeLayerOne makeLayerOne_;
  mutable std::mutex lock_;
  std::int64_t erasures_ = 0;  // guarded by lock_; only grows
  const Stops stops_;
  const Uptime uptime_;
};

}  // namespace vernalo
