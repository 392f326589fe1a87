#include <vernalo/catalogue/ECommerceViews.hpp>

namespace vernalo {

VernaloEventECommerceViewItem::VernaloEventECommerceViewItem(std::vector<VernaloItem> items,
                                                             double cost, std::string currency,
                                                             const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("cost", cost)
                                        .string("currency", currency)
                                        .items("items", items)
                                        .take()),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)) {}

json::Decoded<VernaloEventECommerceViewItem> VernaloEventECommerceViewItem::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceViewItem>(
      json, kShortName, [](const catalogue::ParameterReader& r, VernaloEventECommerceViewItem& e) {
        e.cost_ = r.number("cost");
        e.currency_ = r.string("currency");
        e.items_ = r.items("items");
      });
}

}  // namespace vernalo
