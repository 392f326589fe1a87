/*
 * Creates the checkout event from items, cost, currency and an optional coupon, or restores those
 * fields from a decoded Event.
 */
#include <vernalo/catalogue/ECommerceCheckout.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The arguments start with items but the chain adds cost and currency first; parameters are
// matched by key, so the argument order has no bearing on decoding.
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

VernaloEventECommerceBeginCheckout::VernaloEventECommerceBeginCheckout(catalogue::DecodeKey,
                                                                       Event&& decoded)
    : Event(std::move(decoded)) {
  // Needs the base to be initialised already, because parameters() belongs to it.
  const catalogue::ParameterReader r(parameters(), kShortName);
  cost_ = r.number("cost");
  currency_ = r.string("currency");
  items_ = r.items("items");
  coupon_ = r.optionalString("coupon");
}

}  // namespace vernalo
