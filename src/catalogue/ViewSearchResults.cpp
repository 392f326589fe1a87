#include <vernalo/catalogue/SearchPromotion.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventSearchPromotionViewSearchResults::VernaloEventSearchPromotionViewSearchResults(
    std::string term, const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("term", term)).take()),
      term_(std::move(term)) {}

VernaloEventSearchPromotionViewSearchResults::VernaloEventSearchPromotionViewSearchResults(
    catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  term_ = reader.string("term");
}

}  // namespace vernalo
