/*
 * Packs shipping cost, currency and three optional details into an event, and unpacks them again
 * from a decoded one.
 */
#include <vernalo/catalogue/ECommercePaymentShipping.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// Base initialisation comes first in C++, whatever the order of the initialiser list, so the
// builder sees items, coupon and shippingTier before they are moved out.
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

VernaloEventECommerceAddShippingInfo::VernaloEventECommerceAddShippingInfo(catalogue::DecodeKey,
                                                                           Event&& decoded)
    : Event(std::move(decoded)) {
  // The reader is given this object's own map; the decoded argument was handed to the base and
  // must not be read any more.
  const catalogue::ParameterReader r(parameters(), kShortName);
  cost_ = r.number("cost");
  currency_ = r.string("currency");
  items_ = r.optionalItems("items");
  coupon_ = r.optionalString("coupon");
  shippingTier_ = r.optionalString("shipping_tier");
}

}  // namespace vernalo
