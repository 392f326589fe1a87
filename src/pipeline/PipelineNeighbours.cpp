#include "pipeline/PipelineNeighbours.hpp"

#include <atomic>

#include "core/network/RequestPropertyKeys.hpp"
#include "events/seams/LaneRegistrySeam.hpp"
#include "platform/net/PlatformError.hpp"

namespace vernalo {
namespace {

class NoKeptRequests final : public KeptRequestsPort {
 public:
  bool canKeep(const platform::UrlRequest&) override { return false; }
  TransportResult keep(const platform::UrlRequest&) override {
    const auto code = platform::UrlErrorCode::cancelled;
    return std::unexpected(SimplifiedAPIError::networkError(
        UnderlyingError::make(platform::kUrlErrorDomain, static_cast<std::int64_t>(code),
                              platform::urlErrorDescription(code))));
  }
};

class SeamLaneRegistry final : public LaneRegistryPort {
 public:
  bool isCurrent(const std::optional<std::string>& laneId) override {
    if (!laneId) return true;
    auto current = LaneRegistrySeam::currentLaneId();
    return !current || *current == *laneId;
  }
  std::optional<PipelineLane> lane(const std::string&) override { return std::nullopt; }
  std::optional<std::string> oldLaneToken(const std::string&) override { return std::nullopt; }
  std::optional<PipelineLane> currentLane() override { return std::nullopt; }
};

class NoForegroundWindow final : public ForegroundWindowPort {
 public:
  bool park(const std::optional<std::string>&, Interceptor::Resume, Interceptor::Keep) override {
    return false;
  }
};

// One installed implementation beside its default, swapped whole.
template <class Port, class Default>
class PortSlot {
 public:
  void install(std::shared_ptr<Port> port) { slot_.store(std::move(port)); }
  std::shared_ptr<Port> current() const {
    if (auto port = slot_.load()) return port;
    static const auto fallback = std::make_shared<Default>();
    return fallback;
  }

 private:
  std::atomic<std::shared_ptr<Port>> slot_;
};

PortSlot<KeptRequestsPort, NoKeptRequests>& keptSlot() {
  // Never destroyed: the SDK's threads may still read it while the process exits.
  static auto* const slot = new PortSlot<KeptRequestsPort, NoKeptRequests>();
  return *slot;
}

PortSlot<LaneRegistryPort, SeamLaneRegistry>& lanesSlot() {
  // Never destroyed: the SDK's threads may still read it while the process exits.
  static auto* const slot = new PortSlot<LaneRegistryPort, SeamLaneRegistry>();
  return *slot;
}

PortSlot<ForegroundWindowPort, NoForegroundWindow>& windowSlot() {
  // Never destroyed: the SDK's threads may still read it while the process exits.
  static auto* const slot = new PortSlot<ForegroundWindowPort, NoForegroundWindow>();
  return *slot;
}

}  // namespace

void PipelineNeighbours::install(std::shared_ptr<KeptRequestsPort> kept) {
  keptSlot().install(std::move(kept));
}

void PipelineNeighbours::install(std::shared_ptr<LaneRegistryPort> lanes) {
  lanesSlot().install(std::move(lanes));
}

void PipelineNeighbours::install(std::shared_ptr<ForegroundWindowPort> window) {
  windowSlot().install(std::move(window));
}

std::shared_ptr<KeptRequestsPort> PipelineNeighbours::keptRequests() {
  return keptSlot().current();
}

std::shared_ptr<LaneRegistryPort> PipelineNeighbours::laneRegistry() {
  return lanesSlot().current();
}

std::shared_ptr<ForegroundWindowPort> PipelineNeighbours::foregroundWindow() {
  return windowSlot().current();
}

std::optional<std::string> RequestStampReader::laneId(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyLane);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> RequestStampReader::stopFlush(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyStopFlush);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

bool RequestStampReader::isRefresh(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyLaneRefresh);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace vernalo
