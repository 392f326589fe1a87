#pragma once
// What the authorisation stage needs of the lane refresher: a new token for a lane whose request
// was answered 401. The refresher installs its operation at start-up; until then every refresh
// answers false at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo {

class LaneRefresherSeam {
 public:
  struct Refresh {
    std::string endpoint;   // the lane's API base URL as configured
    std::string appKey;     // the lane's app key
    std::string sessionId;  // the session id the refused request carried ("" when none)
    std::optional<std::string> staleToken;  // the token the server refused
    std::optional<std::uint64_t> stop;      // the stop whose flush sent the request
  };
  // Calls `completion` exactly once, on any thread (maybe before it returns), with whether the lane
  // has a new token.
  using Operation = std::function<void(Refresh refresh, std::function<void(bool)> completion)>;

  // Replaces the process-wide operation (an empty function uninstalls). Any thread.
  static void install(Operation operation);

  // Runs the installed operation; without one, `completion(false)` on the calling thread.
  static void refresh(Refresh refresh, std::function<void(bool)> completion);

  // The session id a request body carries: "state"."sessionId", or in a bundle body the first
  // "messages" entry whose "payload"."state"."sessionId" is a string; "" when there is none (also
  // for a body that is not JSON). Any thread.
  static std::string stateSessionId(std::string_view body);
};

}  // namespace vernalo
