#include <vernalo/catalogue/ECommerceCheckout.hpp>

namespace vernalo {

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

json::Decoded<VernaloEventECommerceRefund> VernaloEventECommerceRefund::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceRefund>(
      json, kShortName, [](const catalogue::ParameterReader& r, VernaloEventECommerceRefund& e) {
        e.cost_ = r.number("cost");
        e.currency_ = r.string("currency");
        e.items_ = r.items("items");
        e.affiliation_ = r.optionalString("affiliation");
        e.transactionId_ = r.optionalString("transaction_id");
      });
}

}  // namespace vernalo
