#pragma once
// How log lines name a lane: the host of its endpoint, never the app key or a token.

#include <string>

#include "events/lanes/VernaloLane.hpp"
#include "platform/net/Url.hpp"

namespace vernalo {

// The host of the lane's endpoint read as a URL; the endpoint text itself when it is no URL or
// has no host.
inline std::string laneHost(const VernaloLane& lane) {
  auto url = platform::Url::parse(lane.endpoint);
  if (url && url->host() && !url->host()->empty()) return *url->host();
  return lane.endpoint;
}

}  // namespace vernalo
