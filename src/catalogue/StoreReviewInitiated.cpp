#include <vernalo/catalogue/OtherActivity.hpp>

namespace vernalo {

VernaloEventOtherStoreReviewInitiated::VernaloEventOtherStoreReviewInitiated(
    std::string storeName, std::optional<std::string> source, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("store_name", storeName)
                                                  .optionalString("source", source))
                                        .take()),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {}

json::Decoded<VernaloEventOtherStoreReviewInitiated>
VernaloEventOtherStoreReviewInitiated::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventOtherStoreReviewInitiated>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventOtherStoreReviewInitiated& event) {
        event.storeName_ = reader.string("store_name");
        event.source_ = reader.optionalString("source");
      });
}

}  // namespace vernalo
