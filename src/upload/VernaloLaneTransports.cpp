/*
 * Hands out the URL sessions that lanes send on, keeping one for the current lane and a bounded
 * map of them for lanes named explicitly. A request reads lane and pin from the registry first,
 * then looks under the transports' lock for a kept session made with the same pin, and makes one
 * only when none matches. The current lane's session sits behind a wrapper that can be shut, so a
 * holder of a replaced one is refused, while a replaced old-lane session keeps working for its
 * holders.
 */
#include "upload/VernaloLaneTransports.hpp"

#include <algorithm>
#include <utility>

#include "core/log/SdkLogger.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "platform/net/UrlSessionConfiguration.hpp"

namespace vernalo {
namespace {

platform::UrlSessionConfiguration sessionConfiguration() {
  return platform::UrlSessionConfiguration::defaultConfiguration();
}

}  // namespace

// ---- VernaloReusedTransport ----

void VernaloReusedTransport::send(platform::UrlRequest request, TransportCallbacks callbacks) {
  {
    std::unique_lock lock(lock_);
    if (!invalidated_) {
      base_->send(std::move(request), std::move(callbacks));
      return;
    }
  }
  // The request is moved only on the branch that returned above, so its URL can still be read
  // here.
  const std::string path = request.url() ? request.url()->path() : std::string("?");
  ln.info([&] {
    return "Send refused: another pinning configuration replaced its upload session (" + path + ")";
  });
  callbacks.deliver(std::unexpected(mappedUrlError(platform::UrlErrorCode::cancelled)));
}

// A repeated call does no harm: the base pointer was already moved out, so there is nothing left
// to release.
void VernaloReusedTransport::invalidate() {
  std::shared_ptr<URLSessionTransport> released;
  {
    std::lock_guard lock(lock_);
    invalidated_ = true;
    released = std::move(base_);
  }
  // Dropping the last hold on the session lets its running tasks finish, after which it
  // invalidates itself; done outside the lock so no completion can run under it.
  released.reset();
}

bool VernaloReusedTransport::isInvalidated() const {
  std::lock_guard lock(lock_);
  return invalidated_;
}

// ---- VernaloLaneTransports ----

VernaloLaneTransports::VernaloLaneTransports(std::shared_ptr<NetworkingPipelineMetrics> metrics)
    : metrics_(metrics ? std::move(metrics) : std::make_shared<NetworkingPipelineMetrics>()) {}

std::shared_ptr<TransportProtocol> VernaloLaneTransports::currentLaneTransport(
    VernaloLaneRegistry& lanes, const std::shared_ptr<const ConfigurationInForce>& configuration) {
  const std::optional<VernaloLane> lane = lanes.currentLane();
  const std::optional<std::string> laneId =
      lane ? std::optional<std::string>(lane->id()) : std::nullopt;
  const std::optional<std::string> pin = lanes.currentPin();

  std::lock_guard lock(lock_);
  // Two absent values compare equal, so without a current lane the same transport is reused too.
  // The configuration is not compared: it counts only when a session is made.
  if (current_ && current_->laneId == laneId && current_->pin == pin) return current_->transport;
  if (current_) current_->transport->invalidate();
  std::shared_ptr<URLSessionTransport> base;
  if (lane) {
    base = std::make_shared<URLSessionTransport>(lane->endpoint, pin, sessionConfiguration(),
                                                 configuration, metrics_);
  } else if (configuration) {
    base = std::make_shared<URLSessionTransport>(configuration, sessionConfiguration(), metrics_);
  } else {
    base = std::make_shared<URLSessionTransport>(ConfigurationInForce::placeholder(),
                                                 sessionConfiguration(), metrics_);
  }
  auto wrapper = std::make_shared<VernaloReusedTransport>(std::move(base));
  current_ = Current{laneId, pin, wrapper};
  return wrapper;
}

std::shared_ptr<TransportProtocol> VernaloLaneTransports::baseTransport(
    VernaloLaneRegistry& lanes, const std::optional<VernaloLane>& lane,
    const std::shared_ptr<const ConfigurationInForce>& configuration) {
  if (!lane) return currentLaneTransport(lanes, configuration);
  const std::string id = lane->id();
  std::optional<std::string> pin;
  if (auto record = lanes.oldLane(id)) pin = record->pinnedCertificate;

  std::shared_ptr<TransportProtocol> letGo;  // released after the lock, by the last holder
  std::lock_guard lock(lock_);
  // A counter raised under the lock gives every use a distinct number, so the search for the
  // oldest entry has no ties.
  const std::uint64_t use = ++useCount_;
  auto found = oldLanes_.find(id);
  if (found != oldLanes_.end() && found->second.pin == pin) {
    found->second.lastUse = use;
    return found->second.transport;
  }
  auto made = std::make_shared<URLSessionTransport>(lane->endpoint, pin, sessionConfiguration(),
                                                    configuration, metrics_);
  oldLanes_[id] = OldLane{pin, made, use};
  // Only a new lane id can exceed the bound, since a changed pin overwrites its own entry. With 8
  // kept, a ninth lane makes 9 and the lowest lastUse goes; the new entry has the highest number,
  // so it is not the one dropped.
  if (oldLanes_.size() > kKeptOldLaneSessions) {
    const auto oldest = std::min_element(
        oldLanes_.begin(), oldLanes_.end(),
        [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
    letGo = std::move(oldest->second.transport);
    oldLanes_.erase(oldest);
  }
  return made;
}

}  // namespace vernalo
