/*
 * Passes both directions of a promotion view through one shared field table, so the keys are not
 * repeated here.
 */
#include <vernalo/catalogue/SearchPromotion.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

// The base starts with an empty list. The members must be set before build runs, because it reads
// them through the getters and then replaces that list.
VernaloEventSearchPromotionViewPromotion::VernaloEventSearchPromotionViewPromotion(
    std::string id, std::string promotionName, std::optional<std::string> creativeName,
    std::optional<std::string> creativeSlot, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}),
      id_(std::move(id)),
      promotionName_(std::move(promotionName)),
      creativeName_(std::move(creativeName)),
      creativeSlot_(std::move(creativeSlot)) {
  catalogue::kPromotionFields<VernaloEventSearchPromotionViewPromotion>.build(*this, parameters);
}

VernaloEventSearchPromotionViewPromotion::VernaloEventSearchPromotionViewPromotion(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kPromotionFields<VernaloEventSearchPromotionViewPromotion>.read(*this, kShortName);
}

}  // namespace vernalo
