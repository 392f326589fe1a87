/*
 * Carries a store name and an optional source, mapped to event parameters by the shared
 * kStoreVoteFields table.
 */
#include <vernalo/catalogue/OtherActivity.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventOtherStoreReviewCompleted::VernaloEventOtherStoreReviewCompleted(
    std::string storeName, std::optional<std::string> source, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      storeName_(std::move(storeName)),
      source_(std::move(source)) {
  // Runs after the members are set because the call passes only *this and the extra parameters,
  // not the constructor's other arguments.
  catalogue::kStoreVoteFields<VernaloEventOtherStoreReviewCompleted>.build(*this, parameters);
}

VernaloEventOtherStoreReviewCompleted::VernaloEventOtherStoreReviewCompleted(catalogue::DecodeKey,
                                                                             Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kStoreVoteFields<VernaloEventOtherStoreReviewCompleted>.read(*this, kShortName);
}

}  // namespace vernalo
