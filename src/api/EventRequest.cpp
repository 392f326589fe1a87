/*
 * Turns a logged event into its request body, as a JSON tree or straight into a text writer, and
 * reads such a body back. Reading and the plain writing paths share one field table. When
 * parameter text written ahead by writeParameters is present, both writing paths put it where the
 * member list would have gone, so the two must stay in step.
 */
#include "api/EventRequest.hpp"

#include "model/ValueJson.hpp"

namespace vernalo {
constexpr auto kEventRequestFields =
    json::fields(json::required("name", &EventRequest::name),
                 json::required("parameters", &EventRequest::parameters),
                 json::required("state", &EventRequest::state));

json::Json EventRequest::toJson() const {
  json::Json out = kEventRequestFields.write(*this);
  if (writtenParameters) {
    // The text came from the same writer as `parameters` would: it reads back whole.
    auto parameters = json::parse(writtenParameters->text);
    // The table has already written this key from the member list, so the assignment replaces that
    // value; text that does not parse becomes [] and the key stays an array.
    out["parameters"] = parameters ? std::move(*parameters) : json::Json::array();
  }
  return out;
}

void EventRequest::writeText(json::TextWriter& out) const {
  if (!writtenParameters) {
    kEventRequestFields.writeText(*this, out);
    return;
  }
  // The members in the order of kEventRequestFields, each written as it writes them.
  out.beginObject();
  out.key("name");
  json::writeText(name, out);
  out.key("parameters");
  // The writer copies this text without walking its containers, so the depth noted earlier travels
  // with it.
  out.raw(writtenParameters->text, writtenParameters->depth);
  out.key("state");
  json::writeText(state, out);
  out.endObject();
}

std::optional<EventRequest::WrittenParameters> EventRequest::writeParameters(
    const std::vector<EventParameter>& parameters) {
  json::TextWriter out;
  json::writeText(parameters, out);
  if (out.failed()) return std::nullopt;
  // Read before take(), so the depth does not depend on what take() leaves in the writer.
  const int depth = out.deepest();
  return WrittenParameters{out.take(), depth};
}

json::Decoded<EventRequest> EventRequest::fromJson(const json::Json& value,
                                                   const std::string& path) {
  return kEventRequestFields.read(value, path);
}

}  // namespace vernalo
