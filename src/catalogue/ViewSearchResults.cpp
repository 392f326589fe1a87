/*
 * Uses the same field table template as the search event, instantiated for this class, so a key
 * changed there changes both.
 */
#include <vernalo/catalogue/SearchPromotion.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventSearchPromotionViewSearchResults::VernaloEventSearchPromotionViewSearchResults(
    std::string term, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}), term_(std::move(term)) {
  catalogue::kSearchFields<VernaloEventSearchPromotionViewSearchResults>.build(*this, parameters);
}

VernaloEventSearchPromotionViewSearchResults::VernaloEventSearchPromotionViewSearchResults(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  // Searches the list that the base has just taken over from the decoded event.
  catalogue::kSearchFields<VernaloEventSearchPromotionViewSearchResults>.read(*this, kShortName);
}

}  // namespace vernalo
