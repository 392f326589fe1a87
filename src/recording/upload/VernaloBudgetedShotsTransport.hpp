#pragma once
// Spreads one budget of send attempts over the send sequences a pipeline makes for one request
// (the first sequence, and the one resend after a refreshed authorisation): the first sequence
// runs on the shared retrying transport; a later one gets what is left of the budget plus one
// attempt, on a retrying transport made for it, unless that leaves it the whole budget anyway.
//
// Threads: any. One lock guards the counters and the transport kept for a later sequence; it is
// held while `limited` makes that transport, and never while sending.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "pipeline/Transport.hpp"

namespace vernalo {

class VernaloBudgetedShotsTransport final
    : public TransportProtocol,
      public std::enable_shared_from_this<VernaloBudgetedShotsTransport> {
 public:
  // A retrying transport with the given number of attempts over the same gated base.
  using Limited = std::function<std::shared_ptr<TransportProtocol>(std::int64_t attempts)>;

  static std::shared_ptr<VernaloBudgetedShotsTransport> make(
      std::shared_ptr<TransportProtocol> shared, std::int64_t budget, Limited limited);

  // One send sequence: attempts = max(budget − answered so far, 0) + 1; the first sequence, and a
  // later one with attempts ≥ budget, go through `shared`, any other through a new
  // `limited(attempts)`. Every answered attempt is counted before it is passed on to
  // `callbacks.answered`. Any thread.
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override;

  // Sends started and attempts answered so far (tests, diagnostics).
  std::int64_t sequencesStarted() const;
  std::int64_t answeredSends() const;

 private:
  VernaloBudgetedShotsTransport(std::shared_ptr<TransportProtocol> shared, std::int64_t budget,
                                Limited limited);

  const std::shared_ptr<TransportProtocol> shared_;
  const std::int64_t budget_;
  const Limited limited_;
  mutable std::mutex lock_;
  std::int64_t sequencesStarted_ = 0;                 // guarded by lock_
  std::int64_t answeredSends_ = 0;                    // guarded by lock_
  std::shared_ptr<TransportProtocol> repeatCarrier_;  // guarded by lock_; the last limited one
};

}  // namespace vernalo
