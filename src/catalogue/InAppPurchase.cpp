#include <vernalo/catalogue/Revenue.hpp>

namespace vernalo {

VernaloEventRevenueInAppPurchase::VernaloEventRevenueInAppPurchase(
    double quantity, double cost, std::string currency, std::string productName,
    std::string productId, std::optional<std::string> receiptInfo, const ParameterMap& parameters)
    : Event(std::string(kWireName), std::move(catalogue::ParameterBuilder(parameters)
                                                  .number("quantity", quantity)
                                                  .number("payment_amount", cost)
                                                  .string("payment_currency", currency)
                                                  .string("product_name", productName)
                                                  .string("product_id", productId)
                                                  .optionalString("receipt_info", receiptInfo))
                                        .take()),
      quantity_(quantity),
      cost_(cost),
      currency_(std::move(currency)),
      productName_(std::move(productName)),
      productId_(std::move(productId)),
      receiptInfo_(std::move(receiptInfo)) {}

VernaloEventRevenueInAppPurchase::VernaloEventRevenueInAppPurchase(
    double cost, std::string currency, std::string productName, std::string productId,
    std::optional<std::string> receiptInfo, const ParameterMap& parameters)
    : VernaloEventRevenueInAppPurchase(kConvenienceQuantity, cost, std::move(currency),
                                       std::move(productName), std::move(productId),
                                       std::move(receiptInfo), parameters) {}

json::Decoded<VernaloEventRevenueInAppPurchase> VernaloEventRevenueInAppPurchase::fromJson(
    const json::Json& json) {
  return catalogue::decode<VernaloEventRevenueInAppPurchase>(
      json, kShortName,
      [](const catalogue::ParameterReader& reader, VernaloEventRevenueInAppPurchase& event) {
        event.quantity_ = reader.number("quantity");
        event.cost_ = reader.number("payment_amount");
        event.currency_ = reader.string("payment_currency");
        event.productName_ = reader.string("product_name");
        event.productId_ = reader.string("product_id");
        event.receiptInfo_ = reader.optionalString("receipt_info");
      });
}

}  // namespace vernalo
