#pragma once
// E-commerce checkout and refund events.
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

// Wire name "begin_checkout". Keys: "cost", "currency", "items", "coupon".
class VERNALO_EXPORT VernaloEventECommerceBeginCheckout final : public Event {
 public:
  static constexpr std::string_view kWireName = "begin_checkout";
  static constexpr std::string_view kShortName = "BeginCheckout";

  VernaloEventECommerceBeginCheckout(std::vector<VernaloItem> items, double cost,
                                     std::string currency, std::optional<std::string> coupon,
                                     const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceBeginCheckout(catalogue::DecodeKey, Event&& decoded);

  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }
  double cost() const noexcept { return cost_; }
  void setCost(double value) noexcept { cost_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::optional<std::string>& coupon() const noexcept { return coupon_; }
  void setCoupon(std::optional<std::string> value) { coupon_ = std::move(value); }

 private:
  std::vector<VernaloItem> items_;
  double cost_ = 0;
  std::string currency_;
  std::optional<std::string> coupon_;
};

// Wire name "refund". Keys: "cost", "currency", "items", "affiliation", "transaction_id".
class VERNALO_EXPORT VernaloEventECommerceRefund final : public Event {
 public:
  static constexpr std::string_view kWireName = "refund";
  static constexpr std::string_view kShortName = "Refund";

  VernaloEventECommerceRefund(std::vector<VernaloItem> items, double cost, std::string currency,
                              std::optional<std::string> affiliation,
                              std::optional<std::string> transactionId,
                              const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceRefund(catalogue::DecodeKey, Event&& decoded);

  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }
  double cost() const noexcept { return cost_; }
  void setCost(double value) noexcept { cost_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::optional<std::string>& affiliation() const noexcept { return affiliation_; }
  void setAffiliation(std::optional<std::string> value) { affiliation_ = std::move(value); }
  const std::optional<std::string>& transactionId() const noexcept { return transactionId_; }
  void setTransactionId(std::optional<std::string> value) { transactionId_ = std::move(value); }

 private:
  std::vector<VernaloItem> items_;
  double cost_ = 0;
  std::string currency_;
  std::optional<std::string> affiliation_;
  std::optional<std::string> transactionId_;
};

}  // namespace vernalo
