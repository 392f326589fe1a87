/*
 * Writes and reads the location, visit and network-metrics bodies, each through its own field
 * table. The tables carry the snapshot as an ordinary required member named "state", so a body
 * without it does not read back. The member order in a table is the order in which the keys are
 * written.
 */
#include "api/RequestBodies.hpp"

namespace vernalo {

// The type is read as plain text; this table does not tie it to a set of known values.
constexpr auto kLocationUpdateFields =
    json::fields(json::required("type", &LocationUpdateRequest::type),
                 json::required("state", &LocationUpdateRequest::state));

json::Json LocationUpdateRequest::toJson() const { return kLocationUpdateFields.write(*this); }

json::Decoded<LocationUpdateRequest> LocationUpdateRequest::fromJson(const json::Json& value,
                                                                     const std::string& path) {
  return kLocationUpdateFields.read(value, path);
}

// Both dates stay strings in either direction, so reading checks that they are present but does
// not parse them as dates.
constexpr auto kVisitFields =
    json::fields(json::required("arrivalDate", &VisitRequest::arrivalDate),
                 json::required("departureDate", &VisitRequest::departureDate),
                 json::required("state", &VisitRequest::state));

json::Json VisitRequest::toJson() const { return kVisitFields.write(*this); }

json::Decoded<VisitRequest> VisitRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  return kVisitFields.read(value, path);
}

constexpr auto kNetworkPerformanceFields =
    json::fields(json::required("state", &NetworkPerformanceRequest::state),
                 json::optional("metric", &NetworkPerformanceRequest::metric));

json::Json NetworkPerformanceRequest::toJson() const {
  return kNetworkPerformanceFields.write(*this);
}

json::Decoded<NetworkPerformanceRequest> NetworkPerformanceRequest::fromJson(
    const json::Json& value, const std::string& path) {
  return kNetworkPerformanceFields.read(value, path);
}

}  // namespace vernalo
