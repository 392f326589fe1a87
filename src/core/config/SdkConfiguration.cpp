#include <vernalo/SdkConfiguration.hpp>

#include "platform/net/Url.hpp"

namespace vernalo {

using json::Decoded;
using json::DecodeError;
using json::Json;
using json::ObjectReader;

Json NetworkingConfiguration::toJson() const {
  Json j = Json::object();
  j["actorsEnabled"] = actorsEnabled;
  j["batchingEnabled"] = batchingEnabled;
  j["requestMaxConcurrentInFlight"] = requestMaxConcurrentInFlight;
  j["requestMaxConnectionsPerHost"] = requestMaxConnectionsPerHost;
  return j;
}

Decoded<NetworkingConfiguration> NetworkingConfiguration::fromJson(const Json& value,
                                                                   const std::string& path) {
  auto r = ObjectReader::of(value, path);
  if (!r) return std::unexpected(r.error());
  auto actors = r->required<bool>("actorsEnabled");
  if (!actors) return std::unexpected(actors.error());
  auto batching = r->required<bool>("batchingEnabled");
  if (!batching) return std::unexpected(batching.error());
  auto inFlight = r->required<std::int64_t>("requestMaxConcurrentInFlight");
  if (!inFlight) return std::unexpected(inFlight.error());
  auto perHost = r->required<std::int64_t>("requestMaxConnectionsPerHost");
  if (!perHost) return std::unexpected(perHost.error());
  return NetworkingConfiguration(*actors, *batching, *inFlight, *perHost);
}

Json SdkConfiguration::toJson() const {
  Json j = Json::object();
  j["apiKey"] = apiKey;
  if (apiBaseURL) j["apiBaseURL"] = *apiBaseURL;
  if (apiSslCertificatePemUrl) j["apiSslCertificatePemUrl"] = *apiSslCertificatePemUrl;
  if (pushToken) j["pushToken"] = *pushToken;
  j["logLevel"] = static_cast<int>(logLevel);
  j["networking"] = networking.toJson();
  return j;
}

Decoded<SdkConfiguration> SdkConfiguration::fromJson(const Json& value) {
  auto r = ObjectReader::of(value);
  if (!r) return std::unexpected(r.error());
  auto apiKey = r->required<std::string>("apiKey");
  if (!apiKey) return std::unexpected(apiKey.error());
  auto baseUrl = r->optional<std::string>("apiBaseURL");
  if (!baseUrl) return std::unexpected(baseUrl.error());
  auto pemUrl = r->optional<std::string>("apiSslCertificatePemUrl");
  if (!pemUrl) return std::unexpected(pemUrl.error());
  // A URL field: text the platform's URL parser refuses (empty, spaces …) fails like a wrong type.
  if (*pemUrl && !platform::Url::parse(**pemUrl)) {
    return std::unexpected(DecodeError{"apiSslCertificatePemUrl", "not a valid URL string"});
  }
  auto pushToken = r->optional<std::string>("pushToken");
  if (!pushToken) return std::unexpected(pushToken.error());
  auto level = r->required<int>("logLevel");
  if (!level) return std::unexpected(level.error());
  if (!isValidLogLevel(*level)) {
    return std::unexpected(DecodeError{"logLevel", "not a log level"});
  }
  const Json* networkingJson = r->find("networking");
  if (networkingJson == nullptr) return std::unexpected(DecodeError{"networking", "key missing"});
  auto networking = NetworkingConfiguration::fromJson(*networkingJson, "networking");
  if (!networking) return std::unexpected(networking.error());
  return SdkConfiguration(std::move(*apiKey), std::move(*baseUrl), std::move(*pemUrl),
                          std::move(*pushToken), static_cast<LogLevel>(*level), *networking);
}

std::optional<SdkStartState> sdkStartStateFromRaw(long long raw) {
  if (raw < 0 || raw > 2) return std::nullopt;
  return static_cast<SdkStartState>(raw);
}

const char* description(SdkStartState state) {
  switch (state) {
    case SdkStartState::failure:
      return "Failure";
    case SdkStartState::success:
      return "Success";
    case SdkStartState::skipped:
      return "Skipped";
  }
  return "Failure";
}

std::optional<UserGender> userGenderFromRaw(long long raw) {
  if (raw < 0 || raw > 1) return std::nullopt;
  return static_cast<UserGender>(raw);
}

const char* stringValue(UserGender gender) {
  return gender == UserGender::male ? "Male" : "Female";
}

std::optional<UserGender> genderFrom(std::optional<long long> number) {
  if (!number) return std::nullopt;
  return userGenderFromRaw(*number);
}

}  // namespace vernalo
