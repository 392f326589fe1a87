#pragma once
// The value types through which a host app configures the SDK and learns how a start ended.

#include <cstdint>
#include <optional>
#include <string>

#include <vernalo/Export.hpp>
#include <vernalo/LogLevel.hpp>

namespace vernalo {

// Networking switches. The wire form has no defaults: all four keys are written and required.
struct VERNALO_EXPORT NetworkingConfiguration {
  bool actorsEnabled = false;
  bool batchingEnabled = true;
  // Capacity of the request gate; 0 (or a negative value) means no limit. Taken once, when the API
  // client is created.
  std::int64_t requestMaxConcurrentInFlight = 0;
  // Kept and encoded; nothing applies it.
  std::int64_t requestMaxConnectionsPerHost = 0;

  NetworkingConfiguration() = default;
  NetworkingConfiguration(bool actorsEnabled, bool batchingEnabled,
                          std::int64_t requestMaxConcurrentInFlight,
                          std::int64_t requestMaxConnectionsPerHost)
      : actorsEnabled(actorsEnabled),
        batchingEnabled(batchingEnabled),
        requestMaxConcurrentInFlight(requestMaxConcurrentInFlight),
        requestMaxConnectionsPerHost(requestMaxConnectionsPerHost) {}

  bool operator==(const NetworkingConfiguration&) const = default;
};

// The app's configuration. `apiKey` may be empty and `apiBaseURL` absent or empty: a start then
// falls back to the Info.plist keys "Vernalo Platform Access Key" and "Vernalo Platform API Base
// URL". Its wire form fails as a whole on a missing required key, a wrong type or a log level
// outside 0…4.
struct VERNALO_EXPORT SdkConfiguration {
  std::string apiKey;
  std::optional<std::string> apiBaseURL;
  std::optional<std::string> apiSslCertificatePemUrl;  // a URL, kept as its string form
  std::optional<std::string> pushToken;
  LogLevel logLevel = LogLevel::error;
  NetworkingConfiguration networking;

  SdkConfiguration(std::string apiKey, std::optional<std::string> apiBaseUrl,
                   std::optional<std::string> apiSslCertificatePemUrl,
                   std::optional<std::string> pushToken, LogLevel logLevel,
                   NetworkingConfiguration networking = {})
      : apiKey(std::move(apiKey)),
        apiBaseURL(std::move(apiBaseUrl)),
        apiSslCertificatePemUrl(std::move(apiSslCertificatePemUrl)),
        pushToken(std::move(pushToken)),
        logLevel(logLevel),
        networking(networking) {}

  bool operator==(const SdkConfiguration&) const = default;
};

enum class SdkStartState : int { failure = 0, success = 1, skipped = 2 };

VERNALO_EXPORT std::optional<SdkStartState> sdkStartStateFromRaw(long long raw);
VERNALO_EXPORT const char* description(SdkStartState state);  // "Failure", "Success", "Skipped"

enum class UserGender : int { female = 0, male = 1 };

VERNALO_EXPORT std::optional<UserGender> userGenderFromRaw(long long raw);
VERNALO_EXPORT const char* stringValue(UserGender gender);  // "Female", "Male"
// The gender kept by `User` as an optional number: absent, or any value but 0 and 1, gives absent.
VERNALO_EXPORT std::optional<UserGender> genderFrom(std::optional<long long> number);

}  // namespace vernalo
