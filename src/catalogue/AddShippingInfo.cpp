#include <vernalo/catalogue/ECommercePaymentShipping.hpp>

namespace vernalo {

VernaloEventECommerceAddShippingInfo::VernaloEventECommerceAddShippingInfo(
    double cost, std::string currency, std::optional<std::vector<VernaloItem>> items,
    std::optional<std::string> coupon, std::optional<std::string> shippingTier,
    const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("cost", cost)
                                        .string("currency", currency)
                                        .optionalItems("items", items)
                                        .optionalString("coupon", coupon)
                                        .optionalString("shipping_tier", shippingTier)
                                        .take()),
      cost_(cost),
      currency_(std::move(currency)),
      items_(std::move(items)),
      coupon_(std::move(coupon)),
      shippingTier_(std::move(shippingTier)) {}

json::Decoded<VernaloEventECommerceAddShippingInfo> VernaloEventECommerceAddShippingInfo::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceAddShippingInfo>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventECommerceAddShippingInfo& e) {
        e.cost_ = r.number("cost");
        e.currency_ = r.string("currency");
        e.items_ = r.optionalItems("items");
        e.coupon_ = r.optionalString("coupon");
        e.shippingTier_ = r.optionalString("shipping_tier");
      });
}

}  // namespace vernalo
