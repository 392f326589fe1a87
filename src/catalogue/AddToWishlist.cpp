#include <vernalo/catalogue/ECommerceCart.hpp>

namespace vernalo {

VernaloEventECommerceAddToWishlist::VernaloEventECommerceAddToWishlist(
    std::vector<VernaloItem> items, std::optional<double> cost, std::optional<std::string> currency,
    const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .items("items", items)
                                        .optionalNumber("cost", cost)
                                        .optionalString("currency", currency)
                                        .take()),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)) {}

json::Decoded<VernaloEventECommerceAddToWishlist> VernaloEventECommerceAddToWishlist::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceAddToWishlist>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventECommerceAddToWishlist& e) {
        e.items_ = r.items("items");
        e.cost_ = r.optionalNumber("cost");
        e.currency_ = r.optionalString("currency");
      });
}

}  // namespace vernalo
