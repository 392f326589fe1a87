#pragma once
// Gets a lane a token of its own: sends the start request ("/sdk/sessions", trigger "AuthRefresh")
// on the lane itself and stores the answer's token and session id where that lane keeps them (the
// access-token item and the stored session id for the current lane, the old-lane record for an old
// one). Asked by the authorisation stage when a request of an old lane or of a stop flush is
// answered 401, and by the old-lane passes, both through LaneRefresherPort.
//
// Refreshes of one lane that overlap share one request (a flight): every asker gets the same
// outcome, in the order it asked. A refresh given the refused token answers true without a request
// when the lane's stored token is present, non-empty and different (somebody refreshed meanwhile).
//
// The request: a complete start request assembled afresh by a new SDKService, with the asked
// session id as "application"."sessionId" and the lane's app key as "sdk"."apiKey"; built by the
// lane's channel (the lane's endpoint, or the stored API base URL for the current lane; the lane
// stamp; the stop stamp with a stop number), marked as a lane refresh, and run through the request
// id and header stages only (no authorisation) on the channel's transport choice: the client's own
// transport for the current lane outside a stop, else a retrying transport over the lane's base
// transport with 5 attempts, 1 with a stop. Success is a 2xx answer whose body reads as
// {"token": non-empty string, "sessionId"?: string}; anything else stores nothing.
//
// Threads: refresh from any thread. Completions always run later, each in its own block on the
// serial queue "qx.vernalo.lane-refresh" (utility), never under the flights lock. Logs name the
// lane's host only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vernalo/User.hpp>

#include "events/lanes/VernaloLane.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/net/UrlRequest.hpp"

namespace vernalo {

namespace platform {
class DispatchQueue;
}

class ConfigurationInForce;
class SDKService;
class SessionIdWrites;
struct UploadClientHooks;
class VernaloLaneTransports;

class VernaloLaneRefresher : public std::enable_shared_from_this<VernaloLaneRefresher> {
 public:
  static constexpr const char* kQueueLabel = "qx.vernalo.lane-refresh";
  static constexpr const char* kTrigger = "AuthRefresh";

  using Completion = std::function<void(bool)>;
  // Produces the body of a refresh for the lane and session id; calls `deliver` once, on any
  // thread, with the encoded body or none.
  using MakeBody = std::function<void(const VernaloLane& lane, const std::string& sessionId,
                                      std::function<void(std::optional<std::string>)> deliver)>;
  // The app's user, sent with the start request.
  using AppUser = std::function<std::optional<User>()>;

  struct Environment {
    MakeBody makeBody;  // defaultBody(…) or a body of its own; none: no body, each refresh fails
    // The event queue (must outlive the refresher); none: a store of its own under the app's
    // Caches.
    BatchStorageProtocol* storage = nullptr;
    // The session gate whose permission the refresh sends ask; none: a gate of its own.
    std::shared_ptr<VernaloSessionGate> gate;
    // The offline reading the refresh sends ask after a transport error; none: never offline.
    std::function<bool()> isOffline;
    // The configuration in force the refresh sends' transports map their errors against; none: no
    // configuration.
    std::shared_ptr<const ConfigurationInForce> configuration;
    // The foreground window a current lane's renewed session closes; none: no window.
    std::shared_ptr<ForegroundWindowPort> window;
    // The lane registry whose lanes it refreshes (must outlive the refresher); none: a registry of
    // its own.
    VernaloLaneRegistry* lanes = nullptr;
    // The API client's hooks whose transport the current lane's refresh sends outside a stop
    // travel on (must outlive the refresher); none: the fallback of UploadClientHooks.
    const UploadClientHooks* client = nullptr;
    // Where a current lane's renewed session id is written (must outlive the refresher); none:
    // stored only.
    const SessionIdWrites* sessionIds = nullptr;
    // The lane transports the refresh sends travel on, whose metrics count its refresh attempts and
    // its sends (the composition root's); none: transports of its own.
    std::shared_ptr<VernaloLaneTransports> transports = nullptr;
  };

  // A refresher of its own; the composition root makes the process's one and connects it to the
  // authorisation stage and the old-lane passes (LaneRefresherPort).
  static std::shared_ptr<VernaloLaneRefresher> create(Environment environment);

  // The default body: `makeService()` (required) assembles a start request with trigger
  // "AuthRefresh", `configuration`'s snapshot at that moment (never null) and `appUser()`'s user
  // (none: no user); its session id and app key are then replaced.
  static MakeBody defaultBody(std::function<std::shared_ptr<SDKService>()> makeService,
                              std::shared_ptr<const ConfigurationInForce> configuration,
                              AppUser appUser = {});

  VernaloLaneRefresher(const VernaloLaneRefresher&) = delete;
  VernaloLaneRefresher& operator=(const VernaloLaneRefresher&) = delete;

  // Renews the lane's token (see the top of this file). `completion` runs exactly once, later, on
  // the refresher's queue: true when a new token was stored (or a newer one was already there).
  void refresh(const VernaloLane& lane, const std::string& sessionId,
               const std::optional<std::string>& staleToken, std::optional<std::uint64_t> stop,
               Completion completion);

  // The session id a request's JSON body carries (LaneRefresherPort::stateSessionId); "" when none.
  static std::string stateSessionId(const platform::UrlRequest& request);

  platform::DispatchQueue& queue() const { return *queue_; }

 private:
  explicit VernaloLaneRefresher(Environment environment);

  void send(const std::optional<std::string>& body, const VernaloLane& lane, bool isCurrent,
            std::optional<std::uint64_t> stop);
  bool settle(const std::string& body, int status, const VernaloLane& lane, bool isCurrent);
  void finish(const VernaloLane& lane, bool outcome);

  const MakeBody makeBody_;
  const std::unique_ptr<BatchStorageRouter> ownStorage_;  // made only when none was given
  BatchStorageProtocol& storage_;
  const std::shared_ptr<VernaloSessionGate> gate_;
  const std::function<bool()> isOffline_;
  const std::shared_ptr<const ConfigurationInForce> configuration_;
  const std::shared_ptr<ForegroundWindowPort> window_;
  const std::unique_ptr<VernaloLaneRegistry> ownLanes_;  // made only when none was given
  VernaloLaneRegistry& lanes_;
  const UploadClientHooks* const client_;
  const std::shared_ptr<VernaloLaneTransports> transports_;
  const SessionIdWrites& sessionIds_;
  const std::shared_ptr<platform::DispatchQueue> queue_;

  std::mutex lock_;
  std::map<std::string, std::vector<Completion>> flights_;
};

}  // namespace vernalo
