#pragma once
// One product line of a commerce event (cart, checkout, purchase, refund, item list). Catalogue
// events carry each item as a ParameterListValue made from toEventParameters(); the item also has a
// wire form of its own, which the events do not use: the property names as keys, in declaration
// order; optionals only when set ("" counts as set). "productId", "productName", "price",
// "quantity" are required when read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vernalo/EventParameter.hpp>
#include <vernalo/Export.hpp>

namespace vernalo {

class ParameterListValue;

struct VERNALO_EXPORT VernaloItem {
  // Every argument is stored unchanged.
  VernaloItem(std::string productId, std::string productName,
              std::optional<std::string> affiliation, std::optional<std::string> coupon,
              std::optional<double> discount, std::optional<std::int64_t> index,
              std::optional<std::string> brand, std::optional<std::string> category,
              std::optional<std::string> category2, std::optional<std::string> category3,
              std::optional<std::string> category4, std::optional<std::string> category5,
              std::optional<std::string> list, std::optional<std::string> variant, double price,
              double quantity, std::optional<std::string> merchant);

  // The inverse of toEventParameters(): for each key, the first parameter of that name counts when
  // its value is of the class toEventParameters() writes; otherwise the property keeps its default
  // ("" for the ids, 0 for price and quantity, unset for the optionals). Never fails, logs nothing.
  explicit VernaloItem(const ParameterListValue& parameters);

  // A new list on each call: "product_id", "product_name", "price", "quantity" always; then, each
  // when set ("set" for a string: present and not empty), "affiliation", "coupon", "discount",
  // "index", "brand", "category", "category2" … "category5", "list", "variant", "merchant".
  std::vector<EventParameter> toEventParameters() const;

  friend bool operator==(const VernaloItem&, const VernaloItem&) = default;

  std::string productId;
  std::string productName;
  std::optional<std::string> affiliation;
  std::optional<std::string> coupon;
  std::optional<double> discount;
  std::optional<std::int64_t> index;
  std::optional<std::string> brand;
  std::optional<std::string> category;
  std::optional<std::string> category2;
  std::optional<std::string> category3;
  std::optional<std::string> category4;
  std::optional<std::string> category5;
  std::optional<std::string> list;
  std::optional<std::string> variant;
  double price;
  double quantity;
  std::optional<std::string> merchant;
};

}  // namespace vernalo
