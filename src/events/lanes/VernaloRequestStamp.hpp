#pragma once
// The facts a request carries for the framework's own stages only: the lane it belongs to, whether
// it is a lane refresh, and which stop flush sent it. They live in the request's property bag, so
// they travel with every copy of the request inside the process and never reach the wire; stamping
// never changes the URL, method, headers or body. Stateless; any thread.
//
// A request without a lane stamp belongs to the current lane.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/UrlRequest.hpp"

namespace vernalo {

struct VernaloRequestStamp {
  // Writers: the request with one property set (an earlier value of the same key replaced); every
  // other property stays.
  // The lane id under "VernaloLane".
  static platform::UrlRequest stamp(platform::UrlRequest request, const std::string& lane);
  // true under "VernaloLaneRefresh": the lane refresher's session request, not a session start.
  static platform::UrlRequest markRefresh(platform::UrlRequest request);
  // The stop number under "VernaloStopFlush".
  static platform::UrlRequest markStopFlush(platform::UrlRequest request, std::uint64_t stop);

  // Readers: a property that is absent or of another type reads as absent.
  // The string under "VernaloLane".
  static std::optional<std::string> laneId(const platform::UrlRequest& request);
  // The non-negative integer under "VernaloStopFlush" (0 and the largest value included).
  static std::optional<std::uint64_t> stopFlush(const platform::UrlRequest& request);
  // Whether "VernaloLaneRefresh" holds the Boolean true.
  static bool isRefresh(const platform::UrlRequest& request);
};

}  // namespace vernalo
