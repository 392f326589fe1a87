#include <vernalo/catalogue/UserEngagement.hpp>

namespace vernalo {

VernaloEventUserEngagementSignUp::VernaloEventUserEngagementSignUp(std::string source,
                                                                   std::string method,
                                                                   const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("source", source)
                                                  .string("method", method))
                                        .take()),
      source_(std::move(source)),
      method_(std::move(method)) {}

json::Decoded<VernaloEventUserEngagementSignUp> VernaloEventUserEngagementSignUp::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventUserEngagementSignUp>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventUserEngagementSignUp& event) {
        event.source_ = reader.string("source");
        event.method_ = reader.string("method");
      });
}

}  // namespace vernalo
