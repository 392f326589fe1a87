#include <vernalo/catalogue/SearchPromotion.hpp>

namespace vernalo {

VernaloEventSearchPromotionViewSearchResults::VernaloEventSearchPromotionViewSearchResults(
    std::string term, const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("term", term)).take()),
      term_(std::move(term)) {}

json::Decoded<VernaloEventSearchPromotionViewSearchResults>
VernaloEventSearchPromotionViewSearchResults::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventSearchPromotionViewSearchResults>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader,
         VernaloEventSearchPromotionViewSearchResults& event) {
        event.term_ = reader.string("term");
      });
}

}  // namespace vernalo
