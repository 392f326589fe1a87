#include <vernalo/catalogue/ECommerceCart.hpp>

namespace vernalo {

VernaloEventECommerceAddToCart::VernaloEventECommerceAddToCart(std::vector<VernaloItem> items,
                                                               std::optional<double> cost,
                                                               std::optional<std::string> currency,
                                                               const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .items("items", items)
                                        .optionalNumber("cost", cost)
                                        .optionalString("currency", currency)
                                        .take()),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)) {}

json::Decoded<VernaloEventECommerceAddToCart> VernaloEventECommerceAddToCart::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceAddToCart>(
      json, kShortName, [](const catalogue::ParameterReader& r, VernaloEventECommerceAddToCart& e) {
        e.items_ = r.items("items");
        e.cost_ = r.optionalNumber("cost");
        e.currency_ = r.optionalString("currency");
      });
}

}  // namespace vernalo
