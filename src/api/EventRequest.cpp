#include "api/EventRequest.hpp"

#include <vernalo/Value.hpp>

#include "json/JsonCodec.hpp"

namespace vernalo {

json::Json EventRequest::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  out["name"] = name;
  out["parameters"] = json::encodeArray(parameters);
  out["state"] = state.toJson();
  return out;
}

json::Decoded<EventRequest> EventRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  EventRequest out;
  VERNALO_JSON_READ(out.name, reader->required<std::string>("name"));
  VERNALO_JSON_READ(out.parameters, json::requiredArray<EventParameter>(*reader, "parameters"));
  VERNALO_JSON_READ(out.state, json::requiredMember<CurrentState>(*reader, "state"));
  return out;
}

}  // namespace vernalo
