#include <vernalo/catalogue/Advertising.hpp>

namespace vernalo {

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

json::Decoded<VernaloEventAdvertisingAdImpression> VernaloEventAdvertisingAdImpression::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventAdvertisingAdImpression>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventAdvertisingAdImpression& e) {
        e.platform_ = r.string("platform");
        e.format_ = r.string("format");
        e.source_ = r.string("source");
        e.unitName_ = r.optionalString("unit_name");
      });
}

}  // namespace vernalo
