#include "api/RequestBodies.hpp"

#include "json/JsonCodec.hpp"

namespace vernalo {

json::Json LocationUpdateRequest::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["type"] = type;
  out["state"] = state.toJson();
  return out;
}

json::Decoded<LocationUpdateRequest> LocationUpdateRequest::fromJson(const json::Json& value,
                                                                     const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  LocationUpdateRequest out;
  VERNALO_JSON_READ(out.type, reader->required<std::string>("type"));
  VERNALO_JSON_READ(out.state, json::requiredMember<CurrentState>(*reader, "state"));
  return out;
}

json::Json VisitRequest::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  out["arrivalDate"] = arrivalDate;
  out["departureDate"] = departureDate;
  out["state"] = state.toJson();
  return out;
}

json::Decoded<VisitRequest> VisitRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  VisitRequest out;
  VERNALO_JSON_READ(out.arrivalDate, reader->required<std::string>("arrivalDate"));
  VERNALO_JSON_READ(out.departureDate, reader->required<std::string>("departureDate"));
  VERNALO_JSON_READ(out.state, json::requiredMember<CurrentState>(*reader, "state"));
  return out;
}

json::Json NetworkPerformanceRequest::toJson() const {
  json::Json out = json::objectWithCapacity(2);
  out["state"] = state.toJson();
  if (metric) out["metric"] = metric->toJson();
  return out;
}

json::Decoded<NetworkPerformanceRequest> NetworkPerformanceRequest::fromJson(
    const json::Json& value, const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  NetworkPerformanceRequest out;
  VERNALO_JSON_READ(out.state, json::requiredMember<CurrentState>(*reader, "state"));
  VERNALO_JSON_READ(out.metric, json::optionalMember<HttpMetric>(*reader, "metric"));
  return out;
}

}  // namespace vernalo
