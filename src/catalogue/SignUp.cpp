/*
 * Carries two required strings, source and method, as event parameters and as members.
 * Construction fills the parameters from the arguments, and decoding fills the members from the
 * parameters.
 */
#include <vernalo/catalogue/UserEngagement.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// Source and method share a type, so swapping the two arguments at a call compiles and puts each
// under the other's key.
VernaloEventUserEngagementSignUp::VernaloEventUserEngagementSignUp(std::string source,
                                                                   std::string method,
                                                                   const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("source", source)
                                                  .string("method", method))
                                        .take()),
      source_(std::move(source)),
      method_(std::move(method)) {}

VernaloEventUserEngagementSignUp::VernaloEventUserEngagementSignUp(catalogue::DecodeKey,
                                                                   Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  source_ = reader.string("source");
  method_ = reader.string("method");
}

}  // namespace vernalo
