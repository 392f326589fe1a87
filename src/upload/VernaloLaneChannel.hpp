#pragma once
// The send path of one lane: the requests of an endpoint for that lane, the pipeline that carries
// them, and the lane's base transport, the one URL session every send of that lane travels through
// (so connections stay open and are reused). The base transports come from the lane transports
// the channel carries (VernaloLaneTransports), which the composition root makes once, beside the
// lane registry. Channels are used from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/Endpoint.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/Transport.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/net/UrlRequest.hpp"
#include "upload/VernaloLaneTransports.hpp"

namespace vernalo {

class BatchStorageProtocol;
class VernaloLaneRegistry;
struct UploadClientHooks;

struct VernaloLaneChannel {
  // The destination; none means the current lane as the lane registry knows it.
  std::optional<VernaloLane> lane;
  // Sends for the current lane: requests go to the stored API base URL and carry the registry's
  // current lane id.
  bool isCurrent = true;
  // The stop number of a stop flush; present only on the channels of one.
  std::optional<std::uint64_t> stop;
  // The session gate whose token the channel's sends carry and whose permission their retries ask;
  // pipeline() needs one (request() does not).
  std::shared_ptr<VernaloSessionGate> gate;
  // The offline reading the retrying transports made by pipeline() ask after a transport error
  // (the SDK's channels carry the process's, TokenAwareAPIClient::offlineCheck); empty: never
  // offline.
  std::function<bool()> isOffline;
  // The configuration in force the base transports made for the channel map their errors against
  // (the SDK's channels carry the process's); none: no configuration (a TLS failure is a network
  // error).
  std::shared_ptr<const ConfigurationInForce> configuration;
  // The lane registry whose current lane, pin and old-lane pins the channel reads (the SDK's
  // channels carry the composition root's; it must outlive the channel's pipelines); pipeline()
  // needs one, request() and laneId() know no current lane without one.
  VernaloLaneRegistry* lanes = nullptr;
  // The API client's hooks (the SDK's channels carry the composition root's; they must outlive the
  // channel's pipelines): the current lane's sends outside a stop flush travel on the client's
  // transport, and a bundle the current lane delivered has its common answer applied through them.
  // None: the fallbacks of UploadClientHooks.
  const UploadClientHooks* client = nullptr;
  // The event queue a send the gate gives back is kept in (the SDK's channels carry the
  // composition root's; it must outlive the channel's pipelines); none: such a send is not kept.
  BatchStorageProtocol* storage = nullptr;
  // The lane transports whose shared base transports the channel's sends travel on and whose
  // metrics its stages, retrying transports and batch senders count in (the SDK's channels carry
  // the composition root's); pipeline() and the batch senders need them.
  std::shared_ptr<VernaloLaneTransports> transports = nullptr;

  // The POST (the endpoint's method) of `endpoint` for this channel's lane with `body`, a 60 s
  // time-out, the bundle-queue bypass mark when the endpoint skips the queue, the lane stamp (the
  // URL's lane, else the registry's current lane, else none) and the stop stamp when there is a
  // stop. None when no URL can be formed (no lane endpoint and no stored API base URL, or text
  // that is no URL). `body` is moved into the request, so a bundle's megabytes are not copied.
  std::optional<platform::UrlRequest> request(const Endpoint& endpoint,
                                              std::optional<std::string> body) const;

  // A new pipeline for one send: request id, fixed headers, metrics and authorisation (the
  // channel's gate) stages over the channel's transport: an old lane's (or a lane-less non-current
  // channel's) base transport wrapped in a new retrying transport; the API client's own transport
  // (`client`) for the current lane outside a stop flush; the current base transport wrapped in a
  // new retrying transport during one. A retrying transport made here makes 5 attempts, 1 with a
  // stop, and asks the gate's permission before each and `isOffline` after a transport error. Needs
  // `gate`, `lanes` and `transports`. `onHandOver` (may be empty) runs each time a request of the
  // pipeline is handed to that transport, past every stage that may hold it, on the thread that
  // hands it, right before.
  std::shared_ptr<NetworkingPipeline> pipeline(std::function<void()> onHandOver = {}) const;

  // The lane's id, else the registry's current lane id, else none.
  std::optional<std::string> laneId() const;
};

}  // namespace vernalo
