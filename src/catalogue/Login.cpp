/*
 * Builds and decodes an event that carries one string, kept both as the parameter "source" and in
 * source_.
 */
#include <vernalo/catalogue/UserEngagement.hpp>

namespace vernalo {

// The base is initialised before source_, so the builder still reads the argument before it is
// moved away.
VernaloEventUserEngagementLogin::VernaloEventUserEngagementLogin(std::string source,
                                                                 const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("source", source)).take()),
      source_(std::move(source)) {}

json::Decoded<VernaloEventUserEngagementLogin> VernaloEventUserEngagementLogin::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementLogin>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventUserEngagementLogin& event) {
        event.source_ = reader.string("source");
      });
}

}  // namespace vernalo
