/*
 * Wraps a request's send sequences so that they draw on one shared count of answered attempts.
 * Each send picks its transport from that count under the lock, then sends outside it with a
 * wrapped answer callback that raises the count for later sends. The completion callback passes
 * through unchanged.
 */
#include "recording/upload/VernaloBudgetedShotsTransport.hpp"

#include <algorithm>

namespace vernalo {

std::shared_ptr<VernaloBudgetedShotsTransport> VernaloBudgetedShotsTransport::make(
    std::shared_ptr<TransportProtocol> shared, std::int64_t budget, Limited limited) {
  return std::shared_ptr<VernaloBudgetedShotsTransport>(
      new VernaloBudgetedShotsTransport(std::move(shared), budget, std::move(limited)));
}

VernaloBudgetedShotsTransport::VernaloBudgetedShotsTransport(
    std::shared_ptr<TransportProtocol> shared, std::int64_t budget, Limited limited)
    : shared_(std::move(shared)), budget_(budget), limited_(std::move(limited)) {}

void VernaloBudgetedShotsTransport::send(platform::UrlRequest request,
                                         TransportCallbacks callbacks) {
  std::shared_ptr<TransportProtocol> chosen;
  {
    std::lock_guard lock(lock_);
    ++sequencesStarted_;
    // With a budget of 5 and 3 answers so far, a later sequence gets 2 + 1 = 3 attempts. With 5 or
    // more answers it still gets 1.
    const std::int64_t attempts = std::max<std::int64_t>(budget_ - answeredSends_, 0) + 1;
    if (sequencesStarted_ == 1 || attempts >= budget_) {
      chosen = shared_;
    } else {
      // Kept as a member so the transport outlives this call; the next limited one replaces it.
      repeatCarrier_ = limited_(attempts);
      chosen = repeatCarrier_;
    }
  }
  // A weak reference keeps the callback from extending this object's life. Answers that arrive
  // after it is gone are still forwarded, just not counted.
  std::weak_ptr<VernaloBudgetedShotsTransport> weak = weak_from_this();
  TransportCallbacks counted;
  counted.completion = std::move(callbacks.completion);
  counted.answered =
      [weak, forward = std::move(callbacks.answered)](const VernaloTransportSendAnswer& answer) {
        if (auto self = weak.lock()) {
          std::lock_guard lock(self->lock_);
          ++self->answeredSends_;
        }
        // The lock is released by now, so the callback may call back into this object.
        if (forward) forward(answer);
      };
  chosen->send(std::move(request), std::move(counted));
}

std::int64_t VernaloBudgetedShotsTransport::sequencesStarted() const {
  std::lock_guard lock(lock_);
  return sequencesStarted_;
}

std::int64_t VernaloBudgetedShotsTransport::answeredSends() const {
  std::lock_guard lock(lock_);
  return answeredSends_;
}

}  // namespace vernalo
