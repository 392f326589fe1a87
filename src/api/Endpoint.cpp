/*
 * Holds the tables behind HTTP method names and endpoint descriptions. Method text is upper-cased
 * on both sides before comparing, so one table serves JSON, request tokens and parsing. Each
 * APIEndpoint function builds a fresh description through make, which fixes the method to Post.
 * EndpointFactory goes the other way: it checks the method, cuts the path down to its endpoint
 * part and calls the matching function.
 */
#include "api/Endpoint.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace vernalo {
namespace {

// A method missing from this table would be written as "Unknown" and could not be read back.
constexpr std::array<std::pair<HttpMethod, const char*>, 10> kRawValues{{
    {HttpMethod::Get, "Get"},
    {HttpMethod::Put, "Put"},
    {HttpMethod::Post, "Post"},
    {HttpMethod::Delete, "Delete"},
    {HttpMethod::Head, "Head"},
    {HttpMethod::Patch, "Patch"},
    {HttpMethod::Options, "Options"},
    {HttpMethod::Trace, "Trace"},
    {HttpMethod::Connect, "Connect"},
    {HttpMethod::Unknown, "Unknown"},
}};

std::string upper(std::string_view text) {
  std::string out(text);
  // std::toupper is undefined for negative values other than EOF, so each character passes through
  // unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// What every endpoint path begins with, and holds nowhere else.
constexpr std::string_view kEndpointPathPrefix = "/sdk/";

// In seconds, as are the two below: 7 × 86400 = 604800.
constexpr double kOneWeek = 604800;
constexpr double kThreeDays = 259200;
constexpr double kFiveDays = 432000;

Endpoint make(std::string path, bool requiresToken, bool isStart, std::string type, bool batching,
              bool offline, double expiration) {
  // The initialisers are positional and must follow the member order of Endpoint; swapping two of
  // the flags would still compile.
  return Endpoint{std::move(path), HttpMethod::Post, requiresToken, isStart, std::move(type),
                  batching,        offline,          expiration,    false};
}

}  // namespace

const char* rawValue(HttpMethod method) {
  for (const auto& [m, raw] : kRawValues) {
    if (m == method) return raw;
  }
  return "Unknown";
}

std::string httpToken(HttpMethod method) { return upper(rawValue(method)); }

HttpMethod httpMethodFromRawValue(std::string_view raw) {
  const std::string token = upper(raw);
  for (const auto& [m, name] : kRawValues) {
    if (m != HttpMethod::Unknown && token == upper(name)) return m;
  }
  return HttpMethod::Unknown;
}

std::optional<HttpMethod> httpMethodFromJsonText(std::string_view raw) {
  return httpMethodFromRawValue(raw);
}

// Goes through the EnumText specialisation, so Post is written as "Post" and not as the request
// token "POST".
json::Json httpMethodToJson(HttpMethod method) { return json::encodeValue(method); }

json::Decoded<HttpMethod> httpMethodFromJson(const json::Json& value, const std::string& path) {
  return json::decode<HttpMethod>(value, path);
}

// The one description that needs no token and is marked as the start request.
Endpoint APIEndpoint::Start() {
  return make("/sdk/sessions", false, true, "session", false, false, 0);
}
Endpoint APIEndpoint::Event() {
  return make("/sdk/events", true, false, "event", true, true, kOneWeek);
}
Endpoint APIEndpoint::Location() {
  return make("/sdk/locations", true, false, "location", true, true, kOneWeek);
}
Endpoint APIEndpoint::Visit() {
  return make("/sdk/visits", true, false, "visit", true, true, kOneWeek);
}
Endpoint APIEndpoint::GeofenceTransition() {
  return make("/sdk/geofence-transitions", true, false, "geofence-transition", true, true,
              kThreeDays);
}
Endpoint APIEndpoint::UrlPerformance() {
  return make("/sdk/network-metrics", true, false, "network-metric", true, true, kFiveDays);
}
// The flag leaves no trace in the path, so a description rebuilt by EndpointFactory has it false
// even if the original had it true.
Endpoint APIEndpoint::Error(bool skipsBundleQueue) {
  Endpoint e = make("/sdk/errors", true, false, "error", true, true, kFiveDays);
  e.skipsBundleQueue = skipsBundleQueue;
  return e;
}
Endpoint APIEndpoint::RemoteConfig() {
  return make("/sdk/remote-config", true, false, "remote-config", false, false, kThreeDays);
}
Endpoint APIEndpoint::BatchIngestion() {
  return make("/sdk/ingest/bundles", true, false, "ingestion", false, false, 0);
}
// The one description that supports batching but not offline collection.
Endpoint APIEndpoint::ScreenRecordingShots() {
  return make("/sdk/screen-recording/shots", true, false, "screen-recording", true, false, 0);
}

std::string_view EndpointFactory::pathBelowBase(std::string_view urlPath) {
  // Searching from the end skips a base path that holds the prefix itself: "/sdk/v2/sdk/events"
  // gives "/sdk/events". The result views the caller's text and must not outlive it.
  const auto start = urlPath.rfind(kEndpointPathPrefix);
  return start == std::string_view::npos ? std::string_view() : urlPath.substr(start);
}

std::optional<Endpoint> EndpointFactory::from(std::string_view urlPath, std::string_view method) {
  if (httpMethodFromRawValue(method) != HttpMethod::Post) return std::nullopt;
  // A path without the prefix gives an empty view, which equals no known path and so ends in
  // nullopt.
  const std::string_view path = pathBelowBase(urlPath);
  // In the order the factory compares them; the shots path is deliberately absent.
  using Maker = Endpoint (*)();
  // Holds makers rather than finished descriptions, so only the matching one is built. Error takes
  // a parameter, hence the lambda that gives it the Maker signature.
  static const std::array<std::pair<const char*, Maker>, 9> kKnown{{
      {"/sdk/sessions", &APIEndpoint::Start},
      {"/sdk/locations", &APIEndpoint::Location},
      {"/sdk/visits", &APIEndpoint::Visit},
      {"/sdk/geofence-transitions", &APIEndpoint::GeofenceTransition},
      {"/sdk/events", &APIEndpoint::Event},
      {"/sdk/network-metrics", &APIEndpoint::UrlPerformance},
      {"/sdk/errors", [] { return APIEndpoint::Error(false); }},
      {"/sdk/remote-config", &APIEndpoint::RemoteConfig},
      {"/sdk/ingest/bundles", &APIEndpoint::BatchIngestion},
  }};
  for (const auto& [known, maker] : kKnown) {
    if (path == known) return maker();
  }
  return std::nullopt;
}

}  // namespace vernalo
