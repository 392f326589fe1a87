#pragma once
// Turns the facts the start service collected into the start body.

#include <map>
#include <optional>
#include <string>

#include <vernalo/User.hpp>

#include "api/StartRequest.hpp"
#include "core/state/CurrentState.hpp"

namespace vernalo {

// What the start service hands over: its value table (texts under the keys application_id …
// sdk_version; a key that no collector wrote reads as "") and the facts it reads directly.
struct StartRequestFacts {
  std::map<std::string, std::string> values;
  Connection connection;
  bool locationAuthorized = false;
  std::string dateTime;                    // the build time, shared millisecond format
  std::string storedSessionId;             // "tremok_sessionId", "" when none
  std::optional<Location> storedLocation;  // "tremok_lastKnownLocation"
  std::string pushToken;                   // see StartRequestBuilder::storedPushToken()
  bool isVirtual = false;                  // the host declared an emulated device
  std::string trigger;
  std::string apiKey;
  std::optional<User> user;
};

class StartRequestBuilder {
 public:
  // Builds the body member by member. Texts that do not read fall back: an unknown state or power
  // mode gives "Unknown", an unknown device type "Phone", a bounds text that is no integer 0, a
  // level or resolution text that is no finite number 0.
  static StartRequest build(const StartRequestFacts& facts);

  // The push token stored under "tremok_pushToken", else "".
  static std::string storedPushToken();
};

}  // namespace vernalo
