#include <vernalo/catalogue/SearchPromotion.hpp>

namespace vernalo {

VernaloEventSearchPromotionViewSearch::VernaloEventSearchPromotionViewSearch(
    std::string term, const ParameterMap& parameters)
    : Event(std::string(kWireName),
            std::move(catalogue::ParameterBuilder(parameters).string("term", term)).take()),
      term_(std::move(term)) {}

json::Decoded<VernaloEventSearchPromotionViewSearch>
VernaloEventSearchPromotionViewSearch::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventSearchPromotionViewSearch>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventSearchPromotionViewSearch& event) {
        event.term_ = reader.string("term");
      });
}

}  // namespace vernalo
