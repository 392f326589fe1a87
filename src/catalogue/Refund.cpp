/*
 * Describes refunded items with a cost and currency, plus an optional affiliation and transaction
 * id. Values live twice, as event parameters and as typed members; construction fills the
 * parameters first, while decoding fills the members from them.
 */
#include <vernalo/catalogue/ECommerceCheckout.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// The builder reads the strings and items while the base is initialised, which comes before the
// members whatever order the list shows. Moving an argument any earlier would leave the builder
// reading moved-from values.
VernaloEventECommerceRefund::VernaloEventECommerceRefund(std::vector<VernaloItem> items,
                                                         double cost, std::string currency,
                                                         std::optional<std::string> affiliation,
                                                         std::optional<std::string> transactionId,
                                                         const ParameterMap& parameters)
    : Event(std::string(kWireName), catalogue::ParameterBuilder(parameters)
                                        .number("cost", cost)
                                        .string("currency", currency)
                                        .items("items", items)
                                        .optionalString("affiliation", affiliation)
                                        .optionalString("transaction_id", transactionId)
                                        .take()),
      items_(std::move(items)),
      cost_(cost),
      currency_(std::move(currency)),
      affiliation_(std::move(affiliation)),
      transactionId_(std::move(transactionId)) {}

VernaloEventECommerceRefund::VernaloEventECommerceRefund(catalogue::DecodeKey, Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader r(parameters(), kShortName);
  cost_ = r.number("cost");
  currency_ = r.string("currency");
  items_ = r.items("items");
  affiliation_ = r.optionalString("affiliation");
  transactionId_ = r.optionalString("transaction_id");
}

}  // namespace vernalo
