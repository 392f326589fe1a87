/*
 * Holds a payment with its currency, method, optional details and item list, both as named event
 * parameters and as typed members. The public constructor builds the parameters from the arguments
 * and then moves those arguments into the members; the decoding constructor rebuilds the members
 * from an already decoded event.
 */
#include <vernalo/catalogue/Revenue.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

VernaloEventRevenuePurchase::VernaloEventRevenuePurchase(
    std::string currency, std::string paymentMethod, std::optional<std::string> affiliation,
    std::optional<std::string> coupon, std::optional<std::string> transactionId,
    std::vector<VernaloItem> items, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .string("payment_currency", currency)
                                                  .string("payment_type", paymentMethod)
                                                  .optionalString("affiliation", affiliation)
                                                  .optionalString("coupon", coupon)
                                                  .optionalString("transaction_id", transactionId)
                                                  .items("items", items))
                                        .take()),
      currency_(std::move(currency)),
      paymentMethod_(std::move(paymentMethod)),
      affiliation_(std::move(affiliation)),
      coupon_(std::move(coupon)),
      transactionId_(std::move(transactionId)),
      items_(std::move(items)) {}

VernaloEventRevenuePurchase::VernaloEventRevenuePurchase(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  // Two keys differ from their members: currency_ travels as "payment_currency" and paymentMethod_
  // as "payment_type". The public constructor writes the same spellings, so a change here needs
  // the same change there.
  currency_ = reader.string("payment_currency");
  paymentMethod_ = reader.string("payment_type");
  affiliation_ = reader.optionalString("affiliation");
  coupon_ = reader.optionalString("coupon");
  transactionId_ = reader.optionalString("transaction_id");
  items_ = reader.items("items");
}

}  // namespace vernalo
