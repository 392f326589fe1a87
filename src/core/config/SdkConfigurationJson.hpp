#pragma once
// The wire forms of the host's configuration types (see vernalo/SdkConfiguration.hpp).

#include <string>

#include <vernalo/SdkConfiguration.hpp>

#include "json/Json.hpp"

namespace vernalo {

template <>
struct WireForm<NetworkingConfiguration> {
  // "actorsEnabled", "batchingEnabled", "requestMaxConcurrentInFlight",
  // "requestMaxConnectionsPerHost": all written, all required.
  static json::Json toJson(const NetworkingConfiguration& networking);
  static json::Decoded<NetworkingConfiguration> fromJson(const json::Json& value,
                                                         const std::string& path = "");
};

template <>
struct WireForm<SdkConfiguration> {
  // "apiKey", then "apiBaseURL", "apiSslCertificatePemUrl", "pushToken" when present, "logLevel"
  // (its number) and "networking".
  static json::Json toJson(const SdkConfiguration& configuration);
  // Fails as a whole on a missing required key, a wrong type, a PEM URL the URL parser refuses or a
  // log level outside 0…4.
  static json::Decoded<SdkConfiguration> fromJson(const json::Json& value);
};

}  // namespace vernalo
