/*
 * Creates the add-payment-info event from typed arguments or from a decoded Event, with four
 * shared keys tying the two constructors together.
 */
#include <vernalo/catalogue/ECommercePaymentShipping.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The builder takes currency, paymentType and items while they are still intact; the moves into
// the fields run afterwards, since a base is initialised before members.
VernaloEventECommerceAddPaymentInfo::VernaloEventECommerceAddPaymentInfo(
    double amount, std::string currency, std::string paymentType,
    std::optional<std::vector<VernaloItem>> items, const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("amount", amount)
                                        .string("currency", currency)
                                        .string("payment_type", paymentType)
                                        .optionalItems("items", items)
                                        .take()),
      amount_(amount),
      currency_(std::move(currency)),
      paymentType_(std::move(paymentType)),
      items_(std::move(items)) {}

VernaloEventECommerceAddPaymentInfo::VernaloEventECommerceAddPaymentInfo(catalogue::DecodeKey,
                                                                         Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader r(parameters(), kShortName);
  amount_ = r.number("amount");
  currency_ = r.string("currency");
  paymentType_ = r.string("payment_type");
  // The items stay optional on the way back, matching optionalItems in the builder chain.
  items_ = r.optionalItems("items");
}

}  // namespace vernalo
