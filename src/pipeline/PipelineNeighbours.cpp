#include "pipeline/PipelineNeighbours.hpp"

#include "core/network/RequestPropertyKeys.hpp"
#include "events/storage/LaneId.hpp"
#include "platform/net/PlatformError.hpp"

namespace vernalo {
namespace {

// keep() fails even though canKeep() already said no, so a caller that skips the question still
// gets an error and never a false "queued" answer.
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

// Answers as the port asks of a registry without a current lane, where any id counts as current.
class NoLanes final : public LaneRegistryPort {
 public:
  bool isCurrent(const std::optional<std::string>&) override { return true; }
  std::optional<PipelineLane> lane(const std::string&) override { return std::nullopt; }
  std::optional<std::string> oldLaneToken(const std::string&) override { return std::nullopt; }
  std::optional<PipelineLane> currentLane() override { return std::nullopt; }
};

// With false the sender goes on at once, and both callbacks are dropped uncalled.
class NoForegroundWindow final : public ForegroundWindowPort {
 public:
  bool park(const std::optional<std::string>&, Interceptor::Resume, Interceptor::Keep) override {
    return false;
  }
  void close(const std::optional<std::string>&, const std::optional<std::string>&) override {}
};

}  // namespace

std::string PipelineLane::id() const { return laneIdFor(endpoint, appKey); }

// The stand-ins below are never destroyed: a sender may still ask one while the process exits.

std::shared_ptr<KeptRequestsPort> PipelineStandIns::noKeptRequests() {
  // The static pointer holds one reference for good, so the count cannot reach zero when callers
  // drop their copies. The language makes the first call's initialisation thread-safe.
  static const auto* const standIn =
      new std::shared_ptr<NoKeptRequests>(std::make_shared<NoKeptRequests>());
  return *standIn;
}

std::shared_ptr<LaneRegistryPort> PipelineStandIns::noLanes() {
  static const auto* const standIn = new std::shared_ptr<NoLanes>(std::make_shared<NoLanes>());
  return *standIn;
}

// Asks for the lane once and derives the id from that copy, so a lane change meanwhile cannot mix
// two lanes.
std::optional<std::string> LaneRegistryPort::currentLaneId() {
  auto lane = currentLane();
  if (!lane) return std::nullopt;
  return lane->id();
}

std::shared_ptr<ForegroundWindowPort> PipelineStandIns::noForegroundWindow() {
  static const auto* const standIn =
      new std::shared_ptr<NoForegroundWindow>(std::make_shared<NoForegroundWindow>());
  return *standIn;
}

// An empty string still counts as a stamp, so a caller does not fall back to the current lane for
// it.
std::optional<std::string> RequestStampReader::laneId(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyLane);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::uint64_t> RequestStampReader::stopFlush(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyStopFlush);
  if (!value) return std::nullopt;
  // Unsigned is tried first because values above the signed 64-bit maximum would not fit the
  // branch below. That branch takes numbers stored as signed: 7 gives 7, -1 gives none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// Only a boolean true counts; the number 1 or the text "true" reads as false.
bool RequestStampReader::isRefresh(const platform::UrlRequest& request) {
  const json::Json* value = request.property(kRequestPropertyLaneRefresh);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace vernalo
