#include <vernalo/catalogue/ECommerceCheckout.hpp>

namespace vernalo {

VernaloEventECommerceBeginCheckout::VernaloEventECommerceBeginCheckout(
    std::vector<VernaloItem> items, double cost, std::string currency,
    std::optional<std::string> coupon, const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("cost", cost)
                                        .string("currency", currency)
                                        .items("items", items)
                                        .optionalString("coupon", coupon)
                                        .take()),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)),
      coupon_(std::move(coupon)) {}

json::Decoded<VernaloEventECommerceBeginCheckout> VernaloEventECommerceBeginCheckout::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceBeginCheckout>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventECommerceBeginCheckout& e) {
        e.cost_ = r.number("cost");
        e.currency_ = r.string("currency");
        e.items_ = r.items("items");
        e.coupon_ = r.optionalString("coupon");
      });
}

}  // namespace vernalo
