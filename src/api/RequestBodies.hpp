#pragma once
// The bodies of the four data endpoints (the event body in EventRequest.hpp). Each keeps the state
// snapshot unwrapped under the top-level key "state", where the event queue and the foreground
// window read "state"."id" and "state"."sessionId" back out of stored bodies.

#include <optional>
#include <string>
#include <vector>

#include "api/EventRequest.hpp"
#include "api/HttpMetric.hpp"
#include "core/state/CurrentState.hpp"
#include "json/Json.hpp"

namespace vernalo {

// "/sdk/locations": a location fix or a region transition; the position is the snapshot's location.
struct LocationUpdateRequest {
  std::string type;  // "BackgroundLocation"
  CurrentState state;

  json::Json toJson() const;
  static json::Decoded<LocationUpdateRequest> fromJson(const json::Json& value,
                                                       const std::string& path = "");
  bool operator==(const LocationUpdateRequest&) const = default;
};

// "/sdk/visits": both dates are texts of the shared millisecond formatter.
struct VisitRequest {
  std::string arrivalDate;
  std::string departureDate;
  CurrentState state;

  json::Json toJson() const;
  static json::Decoded<VisitRequest> fromJson(const json::Json& value,
                                              const std::string& path = "");
  bool operator==(const VisitRequest&) const = default;
};

// "/sdk/network-metrics": "state" first, "metric" only when present.
struct NetworkPerformanceRequest {
  CurrentState state;
  std::optional<HttpMetric> metric;

  json::Json toJson() const;
  static json::Decoded<NetworkPerformanceRequest> fromJson(const json::Json& value,
                                                           const std::string& path = "");
  bool operator==(const NetworkPerformanceRequest&) const = default;
};

}  // namespace vernalo
