#pragma once
// The URL of an endpoint on a destination. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

#include "api/Endpoint.hpp"
#include "platform/net/Url.hpp"

namespace vernalo {

struct RequestBuilder {
  // The base text and the endpoint's path joined with exactly one "/" between them, so a base
  // written with a trailing "/" ("https://host/api/v2/") reaches the same URL as one without. The
  // base: the lane's endpoint when one is given; else the API base URL stored under
  // "tremok_apiBaseUrl" when present and not empty; else "" (the result is then the relative
  // path). None when the text is no URL.
  static std::optional<platform::Url> makeURL(const Endpoint& endpoint,
                                              const std::optional<std::string>& laneEndpoint);
  // `base` without its trailing "/"s, one "/", then `path` without its leading "/"s.
  static std::string joined(std::string_view base, std::string_view path);
};

}  // namespace vernalo
