/*
 * Builds the in-app purchase event along three routes: with an explicit quantity, with a fixed
 * one, or from a decoded Event. The first constructor does the real work of filling the map and
 * the fields. The second forwards to it, so a renamed key needs no edit there.
 */
#include <vernalo/catalogue/Revenue.hpp>

#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {

// cost is written as payment_amount without being multiplied: quantity 3 and cost 4.99 are passed
// on as 3 and 4.99, not 14.97.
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

// Delegates with kConvenienceQuantity as the quantity. The strings are moved on because this
// overload does not use them afterwards.
VernaloEventRevenueInAppPurchase::VernaloEventRevenueInAppPurchase(
    double cost, std::string currency, std::string productName, std::string productId,
    std::optional<std::string> receiptInfo, const ParameterMap& parameters)
    : VernaloEventRevenueInAppPurchase(kConvenienceQuantity, cost, std::move(currency),
                                       std::move(productName), std::move(productId),
                                       std::move(receiptInfo), parameters) {}

VernaloEventRevenueInAppPurchase::VernaloEventRevenueInAppPurchase(catalogue::DecodeKey,
                                                                   Event&& decoded)
    : Event(std::move(decoded)) {
  const catalogue::ParameterReader reader(parameters(), kShortName);
  quantity_ = reader.number("quantity");
  // cost_ and currency_ come from the payment_ keys, unlike the other fields, whose keys follow
  // their names.
  cost_ = reader.number("payment_amount");
  currency_ = reader.string("payment_currency");
  productName_ = reader.string("product_name");
  productId_ = reader.string("product_id");
  receiptInfo_ = reader.optionalString("receipt_info");
}

}  // namespace vernalo
