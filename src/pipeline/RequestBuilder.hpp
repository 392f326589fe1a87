#pragma once
// The URL of an endpoint on a destination. Stateless; any thread.

#include <optional>
#include <string>

#include "api/Endpoint.hpp"
#include "platform/net/Url.hpp"

namespace vernalo {

struct RequestBuilder {
  // The base text directly followed by the endpoint's path, nothing added or removed between them
  // (a base ending in "/" gives "//"). The base: the lane's endpoint when one is given; else the
  // API base URL stored under "tremok_apiBaseUrl" when present and not empty; else "" (the result
  // is then the relative path). None when the text is no URL.
  static std::optional<platform::Url> makeURL(const Endpoint& endpoint,
                                              const std::optional<std::string>& laneEndpoint);
};

}  // namespace vernalo
