#pragma once
// The stage that puts the API token on a request, parks requests that need a token while the
// session gate has none, and takes charge of every 401 answer: it marks the answer so the pipeline
// may send the request once more, and gets a fresh token for the request's lane first.
//
// Three destinations, told apart by the request's stamps:
//   - the current lane (no lane stamp, or the current one's): the gate's token; parked while the
//     gate gives none;
//   - an old lane (stamped with a lane that is not current): the token kept in that lane's record,
//     never parked; a 401 refreshes that lane through the lane refresher;
//   - the stop flush (a stop stamp): the token the gate keeps for that stop's window, never parked;
//     a 401 refreshes its lane only while that window is open.
// The start request ("/sdk/sessions") never carries "Authorization" and is never parked.

#include <memory>
#include <optional>
#include <string>

#include "events/lanes/LaneRefresherPort.hpp"
#include "pipeline/Interceptor.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/VernaloSessionGate.hpp"

namespace vernalo {

class AuthInterceptor final : public Interceptor {
 public:
  // `metrics`: the pipeline metrics its interceptions count in (never null); `gate`: the session
  // gate whose token the stage puts on (never null); `lanes` none: the gate's lane registry;
  // `refresher` none: no lane is ever refreshed (a 401 is final).
  AuthInterceptor(std::shared_ptr<NetworkingPipelineMetrics> metrics,
                  std::shared_ptr<VernaloSessionGate> gate,
                  std::shared_ptr<LaneRegistryPort> lanes = nullptr,
                  std::shared_ptr<LaneRefresherPort> refresher = nullptr);

  // Sets "Authorization: Bearer <token>" when a token is found (counted as one auth interception);
  // without one an "Authorization" the request carries stays.
  platform::UrlRequest willSend(platform::UrlRequest request) override;
  // true when the request was parked in the session gate.
  bool hold(const platform::UrlRequest& request, Resume resume, Keep keep) override;
  // Always true; `decide` is called once, later or at once.
  bool handleUnauthorized(const platform::UrlRequest& request, Decide decide) override;
  // A 401 answer comes back rebuilt as "HTTP/1.1" with its headers and
  // "x-tremok-internal-auth-retry: 1"; every other answer unchanged.
  TransportAnswer didReceive(TransportAnswer answer) override;

 private:
  std::optional<std::string> token(const platform::UrlRequest& request) const;
  // A lane stamp that names a lane other than the current one.
  std::optional<std::string> oldLaneStamp(const platform::UrlRequest& request) const;
  void refreshLane(const PipelineLane& lane, const platform::UrlRequest& request,
                   const std::optional<std::string>& staleToken, std::optional<std::uint64_t> stop,
                   Decide decide) const;

  std::shared_ptr<NetworkingPipelineMetrics> metrics_;
  std::shared_ptr<VernaloSessionGate> gate_;
  std::shared_ptr<LaneRegistryPort> lanes_;
  std::shared_ptr<LaneRefresherPort> refresher_;
};

}  // namespace vernalo
