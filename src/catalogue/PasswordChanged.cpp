#include <vernalo/catalogue/OtherActivity.hpp>

namespace vernalo {

VernaloEventOtherPasswordChanged::VernaloEventOtherPasswordChanged(std::string source,
                                                                   const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("source", source)).take()),
      source_(std::move(source)) {}

json::Decoded<VernaloEventOtherPasswordChanged> VernaloEventOtherPasswordChanged::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventOtherPasswordChanged>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventOtherPasswordChanged& event) {
        event.source_ = reader.string("source");
      });
}

}  // namespace vernalo
