#include <vernalo/catalogue/SearchPromotion.hpp>

namespace vernalo {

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

json::Decoded<VernaloEventSearchPromotionSelectPromotion>
VernaloEventSearchPromotionSelectPromotion::fromJson(const json::Json& json) {
  return catalogue::decode<VernaloEventSearchPromotionSelectPromotion>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader,
         VernaloEventSearchPromotionSelectPromotion& event) {
        event.id_ = reader.string("id");
        event.promotionName_ = reader.string("promotion_name");
        event.creativeName_ = reader.optionalString("creative_name");
        event.creativeSlot_ = reader.optionalString("creative_slot");
      });
}

}  // namespace vernalo
