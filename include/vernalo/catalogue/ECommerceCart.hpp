#pragma once
// E-commerce cart and wishlist events: items put into the cart or onto a wishlist, or taken out of
// the cart. The three classes differ only in their names.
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

// Wire name "add_to_cart". Keys: "items", "cost", "currency".
class VERNALO_EXPORT VernaloEventECommerceAddToCart final : public Event {
 public:
  static constexpr std::string_view kWireName = "add_to_cart";
  static constexpr std::string_view kShortName = "AddToCart";

  VernaloEventECommerceAddToCart(std::vector<VernaloItem> items, std::optional<double> cost,
                                 std::optional<std::string> currency,
                                 const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceAddToCart(catalogue::DecodeKey, Event&& decoded);

  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }
  std::optional<double> cost() const noexcept { return cost_; }
  void setCost(std::optional<double> value) noexcept { cost_ = value; }
  const std::optional<std::string>& currency() const noexcept { return currency_; }
  void setCurrency(std::optional<std::string> value) { currency_ = std::move(value); }

 private:
  std::vector<VernaloItem> items_;
  std::optional<double> cost_;
  std::optional<std::string> currency_;
};

// Wire name "add_to_wishlist". Keys: "items", "cost", "currency".
class VERNALO_EXPORT VernaloEventECommerceAddToWishlist final : public Event {
 public:
  static constexpr std::string_view kWireName = "add_to_wishlist";
  static constexpr std::string_view kShortName = "AddToWishlist";

  VernaloEventECommerceAddToWishlist(std::vector<VernaloItem> items, std::optional<double> cost,
                                     std::optional<std::string> currency,
                                     const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceAddToWishlist(catalogue::DecodeKey, Event&& decoded);

  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }
  std::optional<double> cost() const noexcept { return cost_; }
  void setCost(std::optional<double> value) noexcept { cost_ = value; }
  const std::optional<std::string>& currency() const noexcept { return currency_; }
  void setCurrency(std::optional<std::string> value) { currency_ = std::move(value); }

 private:
  std::vector<VernaloItem> items_;
  std::optional<double> cost_;
  std::optional<std::string> currency_;
};

// Wire name "remove_from_cart". Keys: "items", "cost", "currency".
class VERNALO_EXPORT VernaloEventECommerceRemoveFromCart final : public Event {
 public:
  static constexpr std::string_view kWireName = "remove_from_cart";
  static constexpr std::string_view kShortName = "RemoveFromCart";

  VernaloEventECommerceRemoveFromCart(std::vector<VernaloItem> items, std::optional<double> cost,
                                      std::optional<std::string> currency,
                                      const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceRemoveFromCart(catalogue::DecodeKey, Event&& decoded);

  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }
  std::optional<double> cost() const noexcept { return cost_; }
  void setCost(std::optional<double> value) noexcept { cost_ = value; }
  const std::optional<std::string>& currency() const noexcept { return currency_; }
  void setCurrency(std::optional<std::string> value) { currency_ = std::move(value); }

 private:
  std::vector<VernaloItem> items_;
  std::optional<double> cost_;
  std::optional<std::string> currency_;
};

}  // namespace vernalo
