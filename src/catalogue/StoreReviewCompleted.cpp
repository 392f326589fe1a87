#include <vernalo/catalogue/OtherActivity.hpp>

namespace vernalo {

VernaloEventOtherStoreReviewCompleted::VernaloEventOtherStoreReviewCompleted(
    std::string storeName, std::optional<std::string> source, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("store_name", storeName)
                                                  .optionalString("source", source))
                                        .take()),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {}

json::Decoded<VernaloEventOtherStoreReviewCompleted>
VernaloEventOtherStoreReviewCompleted::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventOtherStoreReviewCompleted>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventOtherStoreReviewCompleted& event) {
        event.storeName_ = reader.string("store_name");
        event.source_ = reader.optionalString("source");
      });
}

}  // namespace vernalo
