#pragma once
// Descriptions of the collection service's endpoints and the rules the pipeline and the event queue
// apply to each. Immutable values: any thread may create, copy and read them.

#include <optional>
#include <string>
#include <string_view>

#include "json/Json.hpp"

namespace vernalo {

enum class HttpMethod { Get, Put, Post, Delete, Head, Patch, Options, Trace, Connect, Unknown };

// The case name as written: "Get", "Post", …, "Unknown". Used only inside JSON.
const char* rawValue(HttpMethod method);
// The method token of an HTTP request: the raw value in upper case ("POST").
std::string httpToken(HttpMethod method);
// Never fails: the upper-cased text is compared with the nine standard tokens; anything else,
// the empty string included, is Unknown.
HttpMethod httpMethodFromRawValue(std::string_view raw);

// JSON form: a string holding the raw value. Every string decodes (as httpMethodFromRawValue
// reads it); a non-string fails.
json::Json httpMethodToJson(HttpMethod method);
json::Decoded<HttpMethod> httpMethodFromJson(const json::Json& value, const std::string& path = "");
// httpMethodFromRawValue in the form the JSON kit takes; never nothing.
std::optional<HttpMethod> httpMethodFromJsonText(std::string_view raw);

template <>
struct json::EnumText<HttpMethod>
    : json::EnumFunctions<HttpMethod, &rawValue, &httpMethodFromJsonText> {};

struct Endpoint {
  std::string path;  // below the API base URL; always begins with "/sdk/"
  HttpMethod method = HttpMethod::Post;
  bool requiresToken = true;
  bool isStartRequest = false;
  std::string batchMessageType;  // the queued record's type inside a bundle
  bool supportsBatching = false;
  bool canCollectOffline = false;
  double expirationInterval = 0;  // seconds; declared but read by nothing
  bool skipsBundleQueue = false;  // builders put the bypass mark on the request

  // What every URL request built from this description carries as its HTTP method ("POST").
  std::string httpMethodToken() const { return httpToken(method); }

  bool operator==(const Endpoint&) const = default;
};

// The ten descriptions of the service, each with the values of its row; all use Post.
struct APIEndpoint {
  static Endpoint Start();
  static Endpoint Event();
  static Endpoint Location();
  static Endpoint Visit();
  static Endpoint GeofenceTransition();
  static Endpoint UrlPerformance();
  // The one description whose creator chooses skipsBundleQueue (a stored crash report sent on its
  // own lane asks for true).
  static Endpoint Error(bool skipsBundleQueue = false);
  static Endpoint RemoteConfig();
  static Endpoint BatchIngestion();
  static Endpoint ScreenRecordingShots();
};

struct EndpointFactory {
  // Rebuilds a description from a request's URL path (or a queued request's endpoint path) and
  // method. The endpoint is recognised from the path below the API base URL's own path, so a base
  // URL with a path ("https://host/api/v2") queues and bundles as one without: every endpoint path
  // begins with "/sdk/" and holds it nowhere else, so the path below any base begins at the last
  // "/sdk/" of the whole path. That part must equal a known path exactly (no trimming,
  // case-sensitive; the shots path is not known) and the method must map to Post in any letter
  // case; otherwise nothing. Stateless, no log.
  static std::optional<Endpoint> from(std::string_view path, std::string_view method);
  // The part of a URL path below the base URL's own path: from its last "/sdk/" on; "" when it
  // holds none.
  static std::string_view pathBelowBase(std::string_view urlPath);
};

}  // namespace vernalo
