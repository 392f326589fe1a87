/*
 * Builds an ad impression event from typed values, or rebuilds one from a decoded Event, keeping
 * the data both in the parameter map and in typed fields.
 */
#include <vernalo/catalogue/Advertising.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The Event base is initialised before the fields, so the builder reads each string before it is
// moved away.
VernaloEventAdvertisingAdImpression::VernaloEventAdvertisingAdImpression(
    std::string platform, std::string format, std::string source,
    std::optional<std::string> unitName, const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .string("platform", platform)
                                        .string("format", format)
                                        .string("source", source)
                                        .optionalString("unit_name", unitName)
                                        .take()),
      platform_(std::move(platform)),
      format_(std::move(format)),
      source_(std::move(source)),
      unitName_(std::move(unitName)) {}

VernaloEventAdvertisingAdImpression::VernaloEventAdvertisingAdImpression(catalogue::DecodeKey,
                                                                         Event&& decoded)
    : Event(std::move(decoded)) {
  // Reads the map now owned by the base, because decoded has already been moved from.
  const catalogue::ParameterReader r(parameters(), kShortName);
  platform_ = r.string("platform");
  format_ = r.string("format");
  source_ = r.string("source");
  unitName_ = r.optionalString("unit_name");
}

}  // namespace vernalo
