#pragma once
// What the request pipeline, its stages and the session gate use of the lanes side of the event
// queue: the kept-request queue, the lane registry, the foreground window's parking and the
// request stamps. Each user takes the ones it calls in its constructor; the stand-ins below serve
// a user built without them (nothing kept, no lane, no window).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "events/storage/ForegroundWindowMembership.hpp"
#include "pipeline/Interceptor.hpp"
#include "pipeline/Transport.hpp"
#include "platform/net/UrlRequest.hpp"

namespace vernalo {

// Direct requests that cannot be sent now, turned into queued events of their lane.
class KeptRequestsPort {
 public:
  virtual ~KeptRequestsPort() = default;
  // Whether `request` could be queued at all: it has a URL, no bundle-queue bypass mark, and names
  // a known endpoint that may be collected offline and is not the start request.
  virtual bool canKeep(const platform::UrlRequest& request) = 0;
  // Queues the request in its stamped lane's event queue and answers it with the synthetic queued
  // answer of reason "kept"; a failure when it may not or could not be kept. Blocks while the queue
  // writes. Any thread.
  virtual TransportResult keep(const platform::UrlRequest& request) = 0;
};

// One destination: an API base URL and the app key sent there.
struct PipelineLane {
  std::string endpoint;
  std::string appKey;
  // The lane's id, as the queue and the request stamps name it.
  std::string id() const;
  bool operator==(const PipelineLane&) const = default;
};

// Reads of the lane registry. Each call takes the registry's lock by itself; any thread.
class LaneRegistryPort {
 public:
  virtual ~LaneRegistryPort() = default;
  // true for no id, and for any id while no lane is current; else whether it is the current one.
  virtual bool isCurrent(const std::optional<std::string>& laneId) = 0;
  // The current or old lane with this id; none when unknown.
  virtual std::optional<PipelineLane> lane(const std::string& laneId) = 0;
  // The token kept in the old-lane record of this id; none without a record or a token.
  virtual std::optional<std::string> oldLaneToken(const std::string& laneId) = 0;
  // The current lane; none before one was adopted.
  virtual std::optional<PipelineLane> currentLane() = 0;
  // The current lane's id (what a request without a lane stamp is filed under); none before a lane
  // was adopted.
  std::optional<std::string> currentLaneId();
};

// The open foreground window as the senders see it: the parking of direct sends in it, and its
// close by a start's answer.
class ForegroundWindowPort {
 public:
  virtual ~ForegroundWindowPort() = default;
  // true when the body's state belongs to the open window: the send then waits for the window's
  // close (`resume`) or for its bound (`keep`), exactly one of them called once. false: go on now.
  virtual bool park(const std::optional<std::string>& payload, Interceptor::Resume resume,
                    Interceptor::Keep keep) = 0;
  // Closes the open window with the start's answer (a session id, or none for an answer without
  // one) and the lane it was asked for; nothing when no window is open. Any thread.
  virtual void close(const std::optional<std::string>& answer,
                     const std::optional<std::string>& lane) = 0;
  // Whether a body's state could belong to the last answered window, whose session id the window
  // stage then fills in; false lets the stage skip reading the body. Any thread.
  virtual bool mayFillAnswered() const { return true; }
  // Where the window of `stateId` stands (takes and releases the window's lock); None by default.
  // Any thread.
  virtual ForegroundWindowMembership::Value membership(const std::string& stateId) {
    (void)stateId;
    return ForegroundWindowMembership::None{};
  }
};

// The stand-ins for a neighbour a user was built without. Never null; shared, stateless. Any
// thread.
struct PipelineStandIns {
  // Can keep nothing; every keep fails with a cancelled network error.
  static std::shared_ptr<KeptRequestsPort> noKeptRequests();
  // Knows no lane: every lane id is current, there is no current lane and no record.
  static std::shared_ptr<LaneRegistryPort> noLanes();
  // Parks nothing, closes nothing.
  static std::shared_ptr<ForegroundWindowPort> noForegroundWindow();
};

// Reads the facts the request builders stamp on a request (URL-loading properties, never sent).
// A value of another type than expected reads as absent.
struct RequestStampReader {
  // The lane id under "VernaloLane".
  static std::optional<std::string> laneId(const platform::UrlRequest& request);
  // The stop number under "VernaloStopFlush" (0 and the largest value included).
  static std::optional<std::uint64_t> stopFlush(const platform::UrlRequest& request);
  // Whether "VernaloLaneRefresh" holds true.
  static bool isRefresh(const platform::UrlRequest& request);
};

}  // namespace vernalo
