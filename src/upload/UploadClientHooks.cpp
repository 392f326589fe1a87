/*
 * Chooses between what the API client supplies and a fallback. Missing hooks, an empty member or a
 * null transport lead to a newly built retrying transport, while a common answer without a handler
 * is dropped.
 */
#include "upload/UploadClientHooks.hpp"

#include "pipeline/RetryingTransport.hpp"
#include "upload/VernaloLaneTransports.hpp"

namespace vernalo {

std::shared_ptr<TransportProtocol> UploadClientHooks::currentClientTransport(
    const UploadClientHooks* hooks, VernaloLaneTransports& transports, VernaloLaneRegistry& lanes,
    std::function<bool(const platform::UrlRequest&)> permitsSend, std::function<bool()> isOffline) {
  if (hooks && hooks->clientTransport) {
    if (auto transport = hooks->clientTransport()) return transport;
  }
  // `permitsSend` and `isOffline` reach only this fallback; a transport from the hooks is returned
  // above without them.
  return RetryingTransport::make(transports.baseTransport(lanes, std::nullopt, nullptr),
                                 RetryPolicy::standard(5), std::move(permitsSend),
                                 std::move(isOffline), {}, transports.metrics());
}

void UploadClientHooks::applyCommonResponseFields(const UploadClientHooks* hooks,
                                                  const std::string& body,
                                                  std::uint64_t sentInEpoch) {
  if (hooks && hooks->commonResponseFields) hooks->commonResponseFields(body, sentInEpoch);
}

}  // namespace vernalo
