#pragma once
// Revenue events: ad-impression revenue, in-app purchase, purchase of items.
// Each class turns its typed values and the caller's custom parameters into its wire name and
// parameter list once, at construction (vernalo/catalogue/CatalogueEvent.hpp); the facade logs the
// name behind the prefix "tremok_".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vernalo/Event.hpp>
#include <vernalo/Export.hpp>
#include <vernalo/VernaloItem.hpp>
#include <vernalo/catalogue/CatalogueEvent.hpp>

namespace vernalo {

// The revenue that one ad impression earned. Wire name "ad_impression_revenue".
class VERNALO_EXPORT VernaloEventRevenueAdImpressionRevenue final : public Event {
 public:
  static constexpr std::string_view kWireName = "ad_impression_revenue";
  static constexpr std::string_view kShortName = "AdImpressionRevenue";

  // Sends "payment_amount", "payment_currency", "platform" and "ad_network" always; "format" and
  // "unit_id" when present and not empty. A typed entry replaces the caller's entry of its key; a
  // key not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventRevenueAdImpressionRevenue(double amount, std::string currency, std::string platform,
                                         std::optional<std::string> format, std::string source,
                                         std::optional<std::string> unitId,
                                         const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventRevenueAdImpressionRevenue(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  double amount() const noexcept { return amount_; }
  void setAmount(double amount) noexcept { amount_ = amount; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string currency) { currency_ = std::move(currency); }
  const std::string& platform() const noexcept { return platform_; }
  void setPlatform(std::string platform) { platform_ = std::move(platform); }
  const std::optional<std::string>& format() const noexcept { return format_; }
  void setFormat(std::optional<std::string> format) { format_ = std::move(format); }
  const std::string& source() const noexcept { return source_; }
  void setSource(std::string source) { source_ = std::move(source); }
  const std::optional<std::string>& unitId() const noexcept { return unitId_; }
  void setUnitId(std::optional<std::string> unitId) { unitId_ = std::move(unitId); }

 private:
  double amount_ = 0;
  std::string currency_;
  std::string platform_;
  std::optional<std::string> format_;
  std::string source_;
  std::optional<std::string> unitId_;
};

// An in-app purchase of a product. Wire name "in_app_purchase".
class VERNALO_EXPORT VernaloEventRevenueInAppPurchase final : public Event {
 public:
  static constexpr std::string_view kWireName = "in_app_purchase";
  static constexpr std::string_view kShortName = "InAppPurchase";
  static constexpr double kConvenienceQuantity = 1.0;

  // Sends "quantity", "payment_amount", "payment_currency", "product_name" and "product_id" always;
  // "receipt_info" when present and not empty. A typed entry replaces the caller's entry of its
  // key; a key not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventRevenueInAppPurchase(double quantity, double cost, std::string currency,
                                   std::string productName, std::string productId,
                                   std::optional<std::string> receiptInfo,
                                   const ParameterMap& parameters);

  // The same event as the designated initializer called with quantity 1.0: "quantity" is always
  // sent as a DoubleValue 1.0.
  VernaloEventRevenueInAppPurchase(double cost, std::string currency, std::string productName,
                                   std::string productId, std::optional<std::string> receiptInfo,
                                   const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventRevenueInAppPurchase(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  double quantity() const noexcept { return quantity_; }
  void setQuantity(double quantity) noexcept { quantity_ = quantity; }
  double cost() const noexcept { return cost_; }
  void setCost(double cost) noexcept { cost_ = cost; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string currency) { currency_ = std::move(currency); }
  const std::string& productName() const noexcept { return productName_; }
  void setProductName(std::string productName) { productName_ = std::move(productName); }
  const std::string& productId() const noexcept { return productId_; }
  void setProductId(std::string productId) { productId_ = std::move(productId); }
  const std::optional<std::string>& receiptInfo() const noexcept { return receiptInfo_; }
  void setReceiptInfo(std::optional<std::string> receiptInfo) {
    receiptInfo_ = std::move(receiptInfo);
  }

 private:
  double quantity_ = 0;
  double cost_ = 0;
  std::string currency_;
  std::string productName_;
  std::string productId_;
  std::optional<std::string> receiptInfo_;
};

// A purchase of a basket of items; its money is in the items' prices and quantities. Wire name
// "purchase".
class VERNALO_EXPORT VernaloEventRevenuePurchase final : public Event {
 public:
  static constexpr std::string_view kWireName = "purchase";
  static constexpr std::string_view kShortName = "Purchase";

  // Sends "payment_currency", "payment_type" and "items" always; "affiliation", "coupon" and
  // "transaction_id" when present and not empty. A typed entry replaces the caller's entry of its
  // key; a key not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventRevenuePurchase(std::string currency, std::string paymentMethod,
                              std::optional<std::string> affiliation,
                              std::optional<std::string> coupon,
                              std::optional<std::string> transactionId,
                              std::vector<VernaloItem> items, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent, empty list); an item element that is not a ParameterListValue is skipped with a
  // decoding warning.
  VernaloEventRevenuePurchase(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string currency) { currency_ = std::move(currency); }
  const std::string& paymentMethod() const noexcept { return paymentMethod_; }
  void setPaymentMethod(std::string paymentMethod) { paymentMethod_ = std::move(paymentMethod); }
  const std::optional<std::string>& affiliation() const noexcept { return affiliation_; }
  void setAffiliation(std::optional<std::string> affiliation) {
    affiliation_ = std::move(affiliation);
  }
  const std::optional<std::string>& coupon() const noexcept { return coupon_; }
  void setCoupon(std::optional<std::string> coupon) { coupon_ = std::move(coupon); }
  const std::optional<std::string>& transactionId() const noexcept { return transactionId_; }
  void setTransactionId(std::optional<std::string> transactionId) {
    transactionId_ = std::move(transactionId);
  }
  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> items) { items_ = std::move(items); }

 private:
  std::string currency_;
  std::string paymentMethod_;
  std::optional<std::string> affiliation_;
  std::optional<std::string> coupon_;
  std::optional<std::string> transactionId_;
  std::vector<VernaloItem> items_;
};

}  // namespace vernalo
