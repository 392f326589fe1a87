/*
 * Asks a predicate before every send and either forwards the request or answers it locally as
 * cancelled.
 */
#include "recording/upload/VernaloErasureGatedTransport.hpp"

namespace vernalo {

VernaloErasureGatedTransport::VernaloErasureGatedTransport(std::shared_ptr<TransportProtocol> base,
                                                           StillWanted stillWanted,
                                                           OnRefused onRefused)
    : base_(std::move(base)),
      stillWanted_(std::move(stillWanted)),
      onRefused_(std::move(onRefused)) {}

void VernaloErasureGatedTransport::send(platform::UrlRequest request,
                                        TransportCallbacks callbacks) {
  if (stillWanted_()) {
    base_->send(std::move(request), std::move(callbacks));
    return;
  }
  // Runs before the delivery, so whoever handles the cancelled answer already finds the refusal
  // recorded. An empty handler is skipped.
  if (onRefused_) onRefused_();
  callbacks.deliver(std::unexpected(mappedUrlError(platform::UrlErrorCode::cancelled)));
}

}  // namespace vernalo
