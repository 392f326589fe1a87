#pragma once
// The answer bodies of the collection service: the start answer and the common answer of every
// other endpoint.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/SdkSettings.hpp"
#include "json/Json.hpp"

namespace vernalo {

struct DefinedGeofence {
  std::string id;
  double latitude = 0;
  double longitude = 0;
  double radius = 0;
  std::int64_t loiteringDelay = 0;
  std::uint64_t expirationDuration = 0;

  json::Json toJson() const;
  static json::Decoded<DefinedGeofence> fromJson(const json::Json& v, const std::string& path = "");
  bool operator==(const DefinedGeofence&) const = default;
};

struct APICommonResponse {
  static constexpr const char* kUnreadableSettingsLog =
      "[API] sdkConfiguration present but not decodable, keeping the cached settings: ";

  std::optional<std::string> sessionId;
  std::optional<SdkSettings> settings;  // "sdkConfiguration"
  std::optional<std::vector<DefinedGeofence>> geofences;

  json::Json toJson() const;
  // A mistyped "sessionId" or a malformed "geofences" fails the answer. Settings that do not read
  // are dropped (the answer still reads) with one level-4 line on `ln`: kUnreadableSettingsLog +
  // the decoding error.
  static json::Decoded<APICommonResponse> fromJson(const json::Json& v,
                                                   const std::string& path = "");
  bool operator==(const APICommonResponse&) const = default;
};

struct StartResponse {
  std::string token;
  std::string sessionId;
  SdkSettings settings;  // "sdkConfiguration", read strictly

  json::Json toJson() const;
  // All three members required; "geofences" is ignored. No log line.
  static json::Decoded<StartResponse> fromJson(const json::Json& v, const std::string& path = "");
  bool operator==(const StartResponse&) const = default;
};

}  // namespace vernalo
