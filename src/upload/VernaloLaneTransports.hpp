#pragma once
// The lanes' base transports: one URL session per old lane and pinned certificate, and one for the
// current lane, each kept and handed again to every send of that lane and pin, so connections stay
// open and are reused across the objects that send. The composition root makes one, beside the
// lane registry, over its pipeline metrics, and hands it to everything that makes lane channels
// (VernaloLaneChannel); tests make their own.
//
// When the current lane or its pinned certificate changes, the current lane's transport is replaced
// and the replaced one refuses every further send (VernaloReusedTransport), while sends it already
// started finish normally.
//
// Each URL session runs a network thread of its own for as long as it is held, so the old lanes'
// sessions are bounded: at most kKeptOldLaneSessions are kept, and the one used longest ago is let
// go when another is made. Whoever still holds a session let go can send on it; it ends its thread
// once the last holder is done with it. A lane whose session was let go gets a new one on its next
// use.
//
// Lock order: the lane registry's lock is always taken and released before the transports' lock;
// under the transports' lock the lock of a replaced VernaloReusedTransport may be taken.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/ConfigurationInForce.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/Transport.hpp"

namespace vernalo {

class VernaloLaneRegistry;

// The current lane's shared base transport. Forwards to its URL session until it is replaced;
// from then on every send is refused with `cancelled`. Created only by the lane transports.
class VernaloReusedTransport final : public TransportProtocol {
 public:
  explicit VernaloReusedTransport(std::shared_ptr<URLSessionTransport> base)
      : base_(std::move(base)) {}

  // Not invalidated: the send starts on the base (which only starts a data task) while the lock is
  // held, so a send either starts before an invalidation or is refused after it. Invalidated: logs
  // at level 2 on `ln` "Send refused: another pinning configuration replaced its upload session ("
  // + the URL's path ("?" without a URL) + ")" and delivers `cancelled` (`answered` without a
  // status first). Any thread.
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override;

  // One-way: refuses every later send and lets the session finish the tasks it runs, then drop
  // itself. Any thread.
  void invalidate();
  bool isInvalidated() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<URLSessionTransport> base_;
  bool invalidated_ = false;
};

class VernaloLaneTransports {
 public:
  // Old lanes' sessions kept at once: the old-lane passes, the stop flush and the recording side's
  // old-lane drains each serve a few old lanes at a time.
  static constexpr std::size_t kKeptOldLaneSessions = 8;

  // The transports count in `metrics`, as do the stages, retrying transports and batch senders of
  // every channel that carries them; none: a stand-in of their own.
  explicit VernaloLaneTransports(std::shared_ptr<NetworkingPipelineMetrics> metrics = nullptr);
  VernaloLaneTransports(const VernaloLaneTransports&) = delete;
  VernaloLaneTransports& operator=(const VernaloLaneTransports&) = delete;

  // The shared base transport of `lane` (none: the current lane's, as `lanes` knows it). An old
  // lane's session is made on first use, again whenever the pin its record in `lanes` keeps
  // differs from the one it was made with, and again after it was let go for the bound; a replaced
  // one stays usable by whoever still holds it.
  // The current lane's is made again whenever the current lane or its pin differs from the ones it
  // was made with; the replaced one is invalidated. A session made here maps its errors against
  // `configuration` (none: no configuration, so a TLS failure is a network error; the current
  // lane's without a lane follows the placeholder configuration). Any thread.
  std::shared_ptr<TransportProtocol> baseTransport(
      VernaloLaneRegistry& lanes, const std::optional<VernaloLane>& lane,
      const std::shared_ptr<const ConfigurationInForce>& configuration);

  // The metrics the sends over these transports count in. Never null.
  const std::shared_ptr<NetworkingPipelineMetrics>& metrics() const { return metrics_; }

 private:
  struct OldLane {
    std::optional<std::string> pin;
    std::shared_ptr<TransportProtocol> transport;
    std::uint64_t lastUse = 0;  // of useCount_
  };
  struct Current {
    std::optional<std::string> laneId;
    std::optional<std::string> pin;
    std::shared_ptr<VernaloReusedTransport> transport;
  };

  std::shared_ptr<TransportProtocol> currentLaneTransport(
      VernaloLaneRegistry& lanes, const std::shared_ptr<const ConfigurationInForce>& configuration);

  const std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  std::mutex lock_;
  std::map<std::string, OldLane> oldLanes_;
  std::uint64_t useCount_ = 0;
  std::optional<Current> current_;
};

}  // namespace vernalo
