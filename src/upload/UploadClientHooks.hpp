#pragma once
// What the upload machinery takes from the API client: the client's own transport, which the
// current lane's channel sends on outside a stop flush, and the handling of the common answer
// fields of a bundle the current lane delivered. The composition root makes one over its API client
// and hands it to every channel it builds (VernaloLaneChannel::client), so the cycle API client <->
// uploads is bound in the root. Without hooks, or with an empty member, the fallbacks below answer,
// so uploads work without a client in place (tests that build no client).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pipeline/Transport.hpp"

namespace vernalo {

class VernaloLaneRegistry;
class VernaloLaneTransports;

struct UploadClientHooks {
  // Answers the transport the API client sends its own requests on (a retrying transport of five
  // attempts over its URL session); null: the fallback. Must not block; any thread.
  using ClientTransport = std::function<std::shared_ptr<TransportProtocol>()>;
  // Decodes the common answer of a 2xx body and applies its session id and settings, noting
  // `sentInEpoch` (the session gate's configuration epoch when the run began). Undecodable data
  // changes nothing. Any thread.
  using CommonResponseFields = std::function<void(const std::string& body, std::uint64_t epoch)>;

  // Both are set when the hooks are made and not changed while a channel holding them sends.
  ClientTransport clientTransport;
  CommonResponseFields commonResponseFields;

  // The client transport of `hooks`; without hooks or a transport from them, a new retrying
  // transport (five attempts, the standard backoff, asking `permitsSend` and `isOffline`) over the
  // base transport `transports` keep for the current lane of `lanes`, counting in their metrics.
  // Never null. Any thread.
  static std::shared_ptr<TransportProtocol> currentClientTransport(
      const UploadClientHooks* hooks, VernaloLaneTransports& transports, VernaloLaneRegistry& lanes,
      std::function<bool(const platform::UrlRequest&)> permitsSend,
      std::function<bool()> isOffline);

  // Runs the handler of `hooks`; without one the answer is not applied (nothing else reads it).
  // Any thread.
  static void applyCommonResponseFields(const UploadClientHooks* hooks, const std::string& body,
                                        std::uint64_t sentInEpoch);
};

}  // namespace vernalo
