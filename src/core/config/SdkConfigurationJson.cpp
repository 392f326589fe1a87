/*
 * Converts the SDK and networking configurations to JSON and back. The networking part goes
 * through one field table and is nested in the outer object under "networking". Decoding checks
 * the keys one after another and returns the first error it meets, so a configuration is built
 * only once every part has passed.
 */
#include "core/config/SdkConfigurationJson.hpp"

#include "platform/net/Url.hpp"

namespace vernalo {

using json::Decoded;
using json::DecodeError;
using json::Json;
using json::ObjectReader;

namespace {

// One table serves both writing and reading, so a key renamed here changes in both directions
// together.
constexpr auto kNetworkingFields =
    json::fields(json::required("actorsEnabled", &NetworkingConfiguration::actorsEnabled),
                 json::required("batchingEnabled", &NetworkingConfiguration::batchingEnabled),
                 json::required("requestMaxConcurrentInFlight",
                                &NetworkingConfiguration::requestMaxConcurrentInFlight),
                 json::required("requestMaxConnectionsPerHost",
                                &NetworkingConfiguration::requestMaxConnectionsPerHost));

}  // namespace

Json WireForm<NetworkingConfiguration>::toJson(const NetworkingConfiguration& networking) {
  return kNetworkingFields.write(networking);
}

Decoded<NetworkingConfiguration> WireForm<NetworkingConfiguration>::fromJson(
    const Json& value, const std::string& path) {
  // `path` tells the reader where this object sits in the document, for its errors.
  return kNetworkingFields.read(value, path);
}

Json WireForm<SdkConfiguration>::toJson(const SdkConfiguration& configuration) {
  Json j = Json::object();
  j["apiKey"] = configuration.apiKey;
  // An absent optional leaves its key out instead of writing null; a present but empty string is
  // still written.
  if (configuration.apiBaseURL) j["apiBaseURL"] = *configuration.apiBaseURL;
  if (configuration.apiSslCertificatePemUrl) {
    j["apiSslCertificatePemUrl"] = *configuration.apiSslCertificatePemUrl;
  }
  if (configuration.pushToken) j["pushToken"] = *configuration.pushToken;
  j["logLevel"] = static_cast<int>(configuration.logLevel);
  j["networking"] = WireForm<NetworkingConfiguration>::toJson(configuration.networking);
  return j;
}

Decoded<SdkConfiguration> WireForm<SdkConfiguration>::fromJson(const Json& value) {
  auto r = ObjectReader::of(value);
  if (!r) return std::unexpected(r.error());
  auto apiKey = r->required<std::string>("apiKey");
  if (!apiKey) return std::unexpected(apiKey.error());
  // Two layers: the outer result fails on a wrong type, the inner optional is empty when the key
  // is absent.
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
  // Must come before the cast to LogLevel below, which would let any integer through.
  if (!isValidLogLevel(*level)) {
    return std::unexpected(DecodeError{"logLevel", "not a log level: " + std::to_string(*level)});
  }
  const Json* networkingJson = r->find("networking");
  // A missing object is an error; the networking defaults are not filled in.
  if (networkingJson == nullptr) return std::unexpected(DecodeError{"networking", "key missing"});
  auto networking = WireForm<NetworkingConfiguration>::fromJson(*networkingJson, "networking");
  if (!networking) return std::unexpected(networking.error());
  // The strings are moved out of their results, which must not be read after this.
  return SdkConfiguration(std::move(*apiKey), std::move(*baseUrl), std::move(*pemUrl),
                          std::move(*pushToken), static_cast<LogLevel>(*level), *networking);
}

}  // namespace vernalo
