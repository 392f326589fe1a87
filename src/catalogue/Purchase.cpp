#include <vernalo/catalogue/Revenue.hpp>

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

json::Decoded<VernaloEventRevenuePurchase> VernaloEventRevenuePurchase::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventRevenuePurchase>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventRevenuePurchase& event) {
        event.currency_ = reader.string("payment_currency");
        event.paymentMethod_ = reader.string("payment_type");
        event.affiliation_ = reader.optionalString("affiliation");
        event.coupon_ = reader.optionalString("coupon");
        event.transactionId_ = reader.optionalString("transaction_id");
        event.items_ = reader.items("items");
      });
}

}  // namespace vernalo
