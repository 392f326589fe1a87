#include "api/EventRequest.hpp"

#include "json/JsonCodec.hpp"
#include "model/ValueJson.hpp"

namespace vernalo {
namespace {

// "parameters": required (missing or null fails), an array of parameter objects.
json::Decoded<std::vector<EventParameter>> readParameters(const json::ObjectReader& reader) {
  const std::string path = reader.childPath("parameters");
  const json::Json* list = reader.find("parameters");
  if (list == nullptr) return std::unexpected(json::DecodeError{path, "key missing"});
  if (list->is_null()) return std::unexpected(json::DecodeError{path, "value is null"});
  if (!list->is_array()) {
    return std::unexpected(
        json::DecodeError{path, "expected array, found " + std::string(list->type_name())});
  }
  std::vector<EventParameter> parameters;
  parameters.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto parameter = WireForm<EventParameter>::fromJson((*list)[i], json::indexPath(path, i));
    if (!parameter) return std::unexpected(parameter.error());
    parameters.push_back(std::move(*parameter));
  }
  return parameters;
}

}  // namespace

json::Json EventRequest::toJson() const {
  json::Json out = json::objectWithCapacity(3);
  out["name"] = name;
  json::Json list = json::Json::array();
  for (const auto& parameter : parameters)
    list.push_back(WireForm<EventParameter>::toJson(parameter));
  out["parameters"] = std::move(list);
  out["state"] = state.toJson();
  return out;
}

json::Decoded<EventRequest> EventRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  auto reader = json::ObjectReader::of(value, path);
  if (!reader) return std::unexpected(reader.error());
  EventRequest out;
  VERNALO_JSON_READ(out.name, reader->required<std::string>("name"));
  VERNALO_JSON_READ(out.parameters, readParameters(*reader));
  VERNALO_JSON_READ(out.state, json::requiredMember<CurrentState>(*reader, "state"));
  return out;
}

}  // namespace vernalo
