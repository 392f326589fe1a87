#pragma once
// A lane: one destination of the framework's data (API base URL and app key), and the record an old
// lane keeps of its own credentials. Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "json/Json.hpp"

namespace vernalo {

struct VernaloLane {
  std::string endpoint;  // the API base URL exactly as configured, never normalised
  std::string appKey;

  // The first 16 characters of the lower-case hexadecimal SHA-256 of endpoint + "\n" + appKey.
  // Computed afresh at each call: two lanes with the same id are the same lane everywhere.
  std::string id() const;

  // {"endpoint", "appKey"}.
  json::Json toJson() const;
  // Both keys required, both strings.
  static json::Decoded<VernaloLane> fromJson(const json::Json& value, const std::string& path = "");

  bool operator==(const VernaloLane&) const = default;
};

// An old lane with the credentials it keeps until it is drained and retired.
struct VernaloLaneRecord {
  VernaloLane lane;
  std::optional<std::string> token;              // the lane's access token; a secret
  std::optional<std::string> lastSessionId;      // the lane's last session id
  std::int64_t opened = 0;                       // order number, 1 for a first record
  std::optional<std::string> pinnedCertificate;  // DER bytes

  // {"lane", "token", "lastSessionId", "opened", "pinnedCertificate" (standard Base64)}, absent
  // optionals left out.
  json::Json toJson() const;
  // "lane" and "opened" (an integer) required; the others may be missing or null; a pin that is
  // not valid Base64 fails the record. Error texts name the key path, never the value read.
  static json::Decoded<VernaloLaneRecord> fromJson(const json::Json& value,
                                                   const std::string& path = "");

  bool operator==(const VernaloLaneRecord&) const = default;
};

}  // namespace vernalo
