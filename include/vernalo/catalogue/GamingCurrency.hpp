#pragma once
// Gaming currency and group events: virtual currency earned and spent, group joined.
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

// The user earned an amount of a virtual currency. Wire name "earn_virtual_currency".
class VERNALO_EXPORT VernaloEventGamingEarnVirtualCurrency final : public Event {
 public:
  static constexpr std::string_view kWireName = "earn_virtual_currency";
  static constexpr std::string_view kShortName = "EarnVirtualCurrency";

  // Sends "amount" and "currency_name" always. A typed entry replaces the caller's entry of its
  // key; a key not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventGamingEarnVirtualCurrency(double amount, std::string currencyName,
                                        const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventGamingEarnVirtualCurrency(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  double amount() const noexcept { return amount_; }
  void setAmount(double amount) noexcept { amount_ = amount; }
  const std::string& currencyName() const noexcept { return currencyName_; }
  void setCurrencyName(std::string currencyName) { currencyName_ = std::move(currencyName); }

 private:
  double amount_ = 0;
  std::string currencyName_;
};

// The user joined a group (the class name keeps "Earn"; the event is the group join). Wire name
// "join_group".
class VERNALO_EXPORT VernaloEventGamingEarnJoinGroup final : public Event {
 public:
  static constexpr std::string_view kWireName = "join_group";
  static constexpr std::string_view kShortName = "EarnJoinGroup";

  // Sends "id" and "group_name" always. A typed entry replaces the caller's entry of its key; a key
  // not sent leaves the caller's entry in place. Every argument is stored as given.
  VernaloEventGamingEarnJoinGroup(std::string id, std::string groupName,
                                  const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent).
  VernaloEventGamingEarnJoinGroup(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  const std::string& id() const noexcept { return id_; }
  void setId(std::string id) { id_ = std::move(id); }
  const std::string& groupName() const noexcept { return groupName_; }
  void setGroupName(std::string groupName) { groupName_ = std::move(groupName); }

 private:
  std::string id_;
  std::string groupName_;
};

// The user spent an amount of a virtual currency, optionally on items. Wire name
// "spend_virtual_currency".
class VERNALO_EXPORT VernaloEventGamingSpendVirtualCurrency final : public Event {
 public:
  static constexpr std::string_view kWireName = "spend_virtual_currency";
  static constexpr std::string_view kShortName = "SpendVirtualCurrency";

  // Sends "amount" and "currency_name" always; "items" when present and not empty. A typed entry
  // replaces the caller's entry of its key; a key not sent leaves the caller's entry in place.
  // Every argument is stored as given.
  VernaloEventGamingSpendVirtualCurrency(double amount, std::string currencyName,
                                         std::optional<std::vector<VernaloItem>> items,
                                         const ParameterMap& parameters);
  // Decoding only (the key comes from the wire form alone): the event as read; each property comes
  // from the first parameter of its key when that holds its value class, else its default ("", 0,
  // absent, empty list); an item element that is not a ParameterListValue is skipped with a
  // decoding warning.
  VernaloEventGamingSpendVirtualCurrency(catalogue::DecodeKey, Event&& decoded);

  // Setters change the property only: `parameters` keeps what was built.
  double amount() const noexcept { return amount_; }
  void setAmount(double amount) noexcept { amount_ = amount; }
  const std::string& currencyName() const noexcept { return currencyName_; }
  void setCurrencyName(std::string currencyName) { currencyName_ = std::move(currencyName); }
  const std::optional<std::vector<VernaloItem>>& items() const noexcept { return items_; }
  void setItems(std::optional<std::vector<VernaloItem>> items) { items_ = std::move(items); }

 private:
  double amount_ = 0;
  std::string currencyName_;
  std::optional<std::vector<VernaloItem>> items_;
};

}  // namespace vernalo
