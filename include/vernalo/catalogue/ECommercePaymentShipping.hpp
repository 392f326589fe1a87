#pragma once
// E-commerce payment and shipping information events. Their item lists are optional:
// not sent when absent or empty, and absent after decoding when the input holds no "items" list.
//
// Every class follows vernalo/catalogue/CatalogueEvent.hpp: the initializer turns the typed values
// and the caller's custom parameters into `parameters` once; setters change the property only.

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

// Wire name "add_payment_info". Keys: "amount", "currency", "payment_type", "items".
class VERNALO_EXPORT VernaloEventECommerceAddPaymentInfo final : public Event {
 public:
  static constexpr std::string_view kWireName = "add_payment_info";
  static constexpr std::string_view kShortName = "AddPaymentInfo";

  VernaloEventECommerceAddPaymentInfo(double amount, std::string currency, std::string paymentType,
                                      std::optional<std::vector<VernaloItem>> items,
                                      const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceAddPaymentInfo(catalogue::DecodeKey, Event&& decoded);

  double amount() const noexcept { return amount_; }
  void setAmount(double value) noexcept { amount_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::string& paymentType() const noexcept { return paymentType_; }
  void setPaymentType(std::string value) { paymentType_ = std::move(value); }
  const std::optional<std::vector<VernaloItem>>& items() const noexcept { return items_; }
  void setItems(std::optional<std::vector<VernaloItem>> value) { items_ = std::move(value); }

 private:
  double amount_ = 0;
  std::string currency_;
  std::string paymentType_;
  std::optional<std::vector<VernaloItem>> items_;
};

// Wire name "add_shipping_info". Keys: "cost", "currency", "items", "coupon", "shipping_tier".
class VERNALO_EXPORT VernaloEventECommerceAddShippingInfo final : public Event {
 public:
  static constexpr std::string_view kWireName = "add_shipping_info";
  static constexpr std::string_view kShortName = "AddShippingInfo";

  VernaloEventECommerceAddShippingInfo(double cost, std::string currency,
                                       std::optional<std::vector<VernaloItem>> items,
                                       std::optional<std::string> coupon,
                                       std::optional<std::string> shippingTier,
                                       const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceAddShippingInfo(catalogue::DecodeKey, Event&& decoded);

  double cost() const noexcept { return cost_; }
  void setCost(double value) noexcept { cost_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::optional<std::vector<VernaloItem>>& items() const noexcept { return items_; }
  void setItems(std::optional<std::vector<VernaloItem>> value) { items_ = std::move(value); }
  const std::optional<std::string>& coupon() const noexcept { return coupon_; }
  void setCoupon(std::optional<std::string> value) { coupon_ = std::move(value); }
  const std::optional<std::string>& shippingTier() const noexcept { return shippingTier_; }
  void setShippingTier(std::optional<std::string> value) { shippingTier_ = std::move(value); }

 private:
  double cost_ = 0;
  std::string currency_;
  std::optional<std::vector<VernaloItem>> items_;
  std::optional<std::string> coupon_;
  std::optional<std::string> shippingTier_;
};

}  // namespace vernalo
