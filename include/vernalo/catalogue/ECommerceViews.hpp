#pragma once
// E-commerce views: of the cart, of items, and of a list of items.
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

// Wire name "view_cart". Keys: "cost", "currency", "items".
class VERNALO_EXPORT VernaloEventECommerceViewCart final : public Event {
 public:
  static constexpr std::string_view kWireName = "view_cart";
  static constexpr std::string_view kShortName = "ViewCart";

  VernaloEventECommerceViewCart(std::vector<VernaloItem> items, double cost, std::string currency,
                                const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceViewCart(catalogue::DecodeKey, Event&& decoded);

  double cost() const noexcept { return cost_; }
  void setCost(double value) noexcept { cost_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }
  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }

 private:
  double cost_ = 0;
  std::string currency_;
  std::vector<VernaloItem> items_;
};

// Wire name "view_item". Keys: "cost", "currency", "items".
class VERNALO_EXPORT VernaloEventECommerceViewItem final : public Event {
 public:
  static constexpr std::string_view kWireName = "view_item";
  static constexpr std::string_view kShortName = "ViewItem";

  VernaloEventECommerceViewItem(std::vector<VernaloItem> items, double cost, std::string currency,
                                const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceViewItem(catalogue::DecodeKey, Event&& decoded);

  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }
  double cost() const noexcept { return cost_; }
  void setCost(double value) noexcept { cost_ = value; }
  const std::string& currency() const noexcept { return currency_; }
  void setCurrency(std::string value) { currency_ = std::move(value); }

 private:
  std::vector<VernaloItem> items_;
  double cost_ = 0;
  std::string currency_;
};

// Wire name "view_item_list". Keys: "id", "list_name", "items".
class VERNALO_EXPORT VernaloEventECommerceViewItemList final : public Event {
 public:
  static constexpr std::string_view kWireName = "view_item_list";
  static constexpr std::string_view kShortName = "ViewItemList";

  VernaloEventECommerceViewItemList(std::string id, std::string listName,
                                    std::vector<VernaloItem> items, const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; the typed properties
  // come back from the first parameter of each key.
  VernaloEventECommerceViewItemList(catalogue::DecodeKey, Event&& decoded);

  const std::string& id() const noexcept { return id_; }
  void setId(std::string value) { id_ = std::move(value); }
  const std::string& listName() const noexcept { return listName_; }
  void setListName(std::string value) { listName_ = std::move(value); }
  const std::vector<VernaloItem>& items() const noexcept { return items_; }
  void setItems(std::vector<VernaloItem> value) { items_ = std::move(value); }

 private:
  std::string id_;
  std::string listName_;
  std::vector<VernaloItem> items_;
};

}  // namespace vernalo
