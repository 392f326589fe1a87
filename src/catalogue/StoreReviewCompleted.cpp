#include <vernalo/catalogue/OtherActivity.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventOtherStoreReviewCompleted::VernaloEventOtherStoreReviewCompleted(
    std::string storeName, std::optional<std::string> source, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("store_name", storeName)
                                                  .optionalString("source", source))
                                        .take()),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {}

VernaloEventOtherStoreReviewCompleted::VernaloEventOtherStoreReviewCompleted(catalogue::DecodeKey,
                                                                             Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  storeName_ = reader.string("store_name");
  source_ = reader.optionalString("source");
}

}  // namespace vernalo
