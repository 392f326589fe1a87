/*
 * Models an event with one string, stored twice: under "source" in the base's parameters and in
 * source_.
 */
#include <vernalo/catalogue/OtherActivity.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventOtherPasswordChanged::VernaloEventOtherPasswordChanged(std::string source,
                                                                   const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("source", source)).take()),
      source_(std::move(source)) {}

VernaloEventOtherPasswordChanged::VernaloEventOtherPasswordChanged(catalogue::DecodeKey,
                                                                   Event&& decoded)
    : Event(std::move(decoded)) {
  // The base has already taken decoded, so the string is read from parameters() and not from the
  // moved-from argument.
  const catalogue::ParameterReader reader(parameters(), kShortName);
  source_ = reader.string("source");
}

}  // namespace vernalo
