#include <vernalo/catalogue/ECommercePaymentShipping.hpp>

namespace vernalo {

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

json::Decoded<VernaloEventECommerceAddPaymentInfo> VernaloEventECommerceAddPaymentInfo::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventECommerceAddPaymentInfo>(
      json, kShortName,
      [](const catalogue::ParameterReader& r, VernaloEventECommerceAddPaymentInfo& e) {
        e.amount_ = r.number("amount");
        e.currency_ = r.string("currency");
        e.paymentType_ = r.string("payment_type");
        e.items_ = r.optionalItems("items");
      });
}

}  // namespace vernalo
