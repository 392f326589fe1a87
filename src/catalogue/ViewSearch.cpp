/*
 * Fills a search event's parameters from its term, or the term from decoded parameters, through a
 * shared field table.
 */
#include <vernalo/catalogue/SearchPromotion.hpp>

#include "catalogue/TwinFields.hpp"

namespace vernalo {

VernaloEventSearchPromotionViewSearch::VernaloEventSearchPromotionViewSearch(
    std::string term, const ParameterMap& parameters)
    : Event(std::string(kWireName), {}), term_(std::move(term)) {
  // Reads the term through its getter, so this must follow the move into term_.
  catalogue::kSearchFields<VernaloEventSearchPromotionViewSearch>.build(*this, parameters);
}

VernaloEventSearchPromotionViewSearch::VernaloEventSearchPromotionViewSearch(catalogue::DecodeKey,
                                                                             Event&& decoded)
    : Event(std::move(decoded)) {
  catalogue::kSearchFields<VernaloEventSearchPromotionViewSearch>.read(*this, kShortName);
}

}  // namespace vernalo
