#pragma once
// What the authorisation stage and the old-lane passes need of the lane refresher: a new token for
// a lane whose request was answered 401, or whose record holds none. The composition root hands
// each user the process's refresher; a user made without one gets none(), which answers false.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo {

class LaneRefresherPort {
 public:
  struct Refresh {
    std::string endpoint;   // the lane's API base URL as configured
    std::string appKey;     // the lane's app key
    std::string sessionId;  // the session id the refused request carried ("" when none)
    std::optional<std::string> staleToken;  // the token the server refused
    std::optional<std::uint64_t> stop;      // the stop whose flush sent the request
  };
  virtual ~LaneRefresherPort() = default;
  // Calls `completion` exactly once, on any thread (maybe before it returns), with whether the lane
  // has a new token. Any thread.
  virtual void refresh(Refresh refresh, std::function<void(bool)> completion) = 0;

  // A refresher that renews nothing: `completion(false)` on the calling thread. Shared, stateless.
  static std::shared_ptr<LaneRefresherPort> none();

  // The session id a request body carries: "state"."sessionId", or in a bundle body the first
  // "messages" entry whose "payload"."state"."sessionId" is a string; "" when there is none (also
  // for a body that is not JSON). Any thread.
  static std::string stateSessionId(std::string_view body);
};

}  // namespace vernalo
