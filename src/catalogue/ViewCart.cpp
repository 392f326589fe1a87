/*
 * Carries a list of items with a required cost and currency, as event parameters and as members.
 * The constructor writes the parameters, and fromJson passes catalogue::decode a callback that
 * restores the members from them.
 */
#include <vernalo/catalogue/ECommerceViews.hpp>

namespace vernalo {

VernaloEventECommerceViewCart::VernaloEventECommerceViewCart(std::vector<VernaloItem> items,
                                                             double cost, std::string currency,
                                                             const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("cost", cost)
                                        .string("currency", currency)
                                        .items("items", items)
                                        .take()),
      cost_(cost),
      currency_(std::move(currency)),
      items_(std::move(items)) {}

json::Decoded<VernaloEventECommerceViewCart> VernaloEventECommerceViewCart::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceViewCart>(
      json, kShortName, [](const catalogue::ParameterReader& r, VernaloEventECommerceViewCart& e) {
        // The readers follow the types the constructor wrote: number for the double, string for
        // the currency, items for the list.
        e.cost_ = r.number("cost");
        e.currency_ = r.string("currency");
        e.items_ = r.items("items");
      });
}

}  // namespace vernalo
