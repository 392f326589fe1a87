/*
 * Keeps one string in step between the event parameter "source" and source_, on construction and
 * on decoding from JSON.
 */
#include <vernalo/catalogue/OtherActivity.hpp>

namespace vernalo {

VernaloEventOtherProfileUpdated::VernaloEventOtherProfileUpdated(std::string source,
                                                                 const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("source", source)).take()),
      source_(std::move(source)) {}

json::Decoded<VernaloEventOtherProfileUpdated> VernaloEventOtherProfileUpdated::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventOtherProfileUpdated>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventOtherProfileUpdated& event) {
        // The lambda is defined inside a member function, so it may assign source_ even where that
        // member is not public.
        event.source_ = reader.string("source");
      });
}

}  // namespace vernalo
