#include <vernalo/catalogue/OtherActivity.hpp>

namespace vernalo {

VernaloEventOtherVoteInitiated::VernaloEventOtherVoteInitiated(std::string storeName,
                                                               std::optional<std::string> source,
                                                               const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("store_name", storeName)
                                                  .optionalString("source", source))
                                        .take()),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {}

json::Decoded<VernaloEventOtherVoteInitiated> VernaloEventOtherVoteInitiated::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventOtherVoteInitiated>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventOtherVoteInitiated& event) {
        event.storeName_ = reader.string("store_name");
        event.source_ = reader.optionalString("source");
      });
}

}  // namespace vernalo
