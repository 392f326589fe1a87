/*
 * Identifies a promotion by id and name, with an optional creative name and slot. The public
 * constructor records the four values as event parameters before moving them into members, and the
 * decoding constructor reads the members back from those parameters.
 */
#include <vernalo/catalogue/SearchPromotion.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The four strings are taken by value. The base initialiser reads them, and only after that do the
// member initialisers move them out; the base comes first whatever the written order.
VernaloEventSearchPromotionSelectPromotion::VernaloEventSearchPromotionSelectPromotion(
    std::string id, std::string promotionName, std::optional<std::string> creativeName,
    std::optional<std::string> creativeSlot, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("id", id)
                                                  .string("promotion_name", promotionName)
                                                  .optionalString("creative_name", creativeName)
                                                  .optionalString("creative_slot", creativeSlot))
                                        .take()),
      id_(std::move(id)),
      promotionName_(std::move(promotionName)),
      creativeName_(std::move(creativeName)),
      creativeSlot_(std::move(creativeSlot)) {}

VernaloEventSearchPromotionSelectPromotion::VernaloEventSearchPromotionSelectPromotion(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  id_ = reader.string("id");
  promotionName_ = reader.string("promotion_name");
  creativeName_ = reader.optionalString("creative_name");
  creativeSlot_ = reader.optionalString("creative_slot");
}

}  // namespace vernalo
