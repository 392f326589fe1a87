/*
 * Holds a store name and an optional source and delegates both directions of the parameter mapping
 * to kStoreVoteFields.
 */
#include <vernalo/catalogue/OtherActivity.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventOtherStoreReviewInitiated::VernaloEventOtherStoreReviewInitiated(
    std::string storeName, std::optional<std::string> source, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {
  catalogue::kStoreVoteFields<VernaloEventOtherStoreReviewInitiated>.build(*this, parameters);
}

VernaloEventOtherStoreReviewInitiated::VernaloEventOtherStoreReviewInitiated(catalogue::DecodeKey,
                                                                             Event&& decoded)
    : Event(std::move(decoded)) {
  // The keys come from the table that build uses, so changing one there alters the other classes
  // of this shape too.
  catalogue::kStoreVoteFields<VernaloEventOtherStoreReviewInitiated>.read(*this, kShortName);
}

}  // namespace vernalo
