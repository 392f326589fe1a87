#include "api/EventRequest.hpp"

#include "model/ValueJson.hpp"

namespace vernalo {
constexpr auto kEventRequestFields =
    json::fields(json::required("name", &EventRequest::name),
                 json::required("parameters", &EventRequest::parameters),
                 json::required("state", &EventRequest::state));

json::Json EventRequest::toJson() const { return kEventRequestFields.write(*this); }

void EventRequest::writeText(json::TextWriter& out) const {
  kEventRequestFields.writeText(*this, out);
}

json::Decoded<EventRequest> EventRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  return kEventRequestFields.read(value, path);
}

}  // namespace vernalo
