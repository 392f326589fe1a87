/*
 * Converts an item to a flat list of event parameters and back, using one fixed key and value
 * class per field. Reading starts from a blank item and overlays what it finds; writing puts out
 * four fields in every case and the others only when they are set. Both directions spell out the
 * keys and classes separately, so a change in one has to be made in the other. An optional string
 * that is empty is not written and so comes back as unset.
 */
#include <vernalo/VernaloItem.hpp>

#include <string_view>

#include <vernalo/Value.hpp>

namespace vernalo {
namespace {

// The first parameter named `key`, when its value is of class T.
template <class T>
const T* firstOfClass(const std::vector<EventParameter>& parameters, std::string_view key) {
  // The first parameter with the key decides, even when its class is wrong. With "price" as a
  // LongValue followed by "price" as a DoubleValue, the result is null and the second is not
  // looked at. The pointer is borrowed and stays valid only while the list keeps the value alive.
  for (const auto& parameter : parameters) {
    if (parameter.name() == key) return dynamic_cast<const T*>(parameter.value().get());
  }
  return nullptr;
}

std::optional<std::string> optionalString(const std::vector<EventParameter>& parameters,
                                          std::string_view key) {
  if (const auto* v = firstOfClass<StringValue>(parameters, key)) return v->value();
  return std::nullopt;
}

// Treats an empty string like an unset one: a coupon of "" adds no parameter.
void addString(std::vector<EventParameter>& out, const char* key,
               const std::optional<std::string>& value) {
  if (value && !value->empty()) out.emplace_back(key, std::make_shared<StringValue>(*value));
}

}  // namespace

VernaloItem::VernaloItem(std::string productId, std::string productName,
                         std::optional<std::string> affiliation, std::optional<std::string> coupon,
                         std::optional<double> discount, std::optional<std::int64_t> index,
                         std::optional<std::string> brand, std::optional<std::string> category,
                         std::optional<std::string> category2, std::optional<std::string> category3,
                         std::optional<std::string> category4, std::optional<std::string> category5,
                         std::optional<std::string> list, std::optional<std::string> variant,
                         double price, double quantity, std::optional<std::string> merchant)
    : productId(std::move(productId)),
      productName(std::move(productName)),
      affiliation(std::move(affiliation)),
      coupon(std::move(coupon)),
      discount(discount),
      index(index),
      brand(std::move(brand)),
      category(std::move(category)),
      category2(std::move(category2)),
      category3(std::move(category3)),
      category4(std::move(category4)),
      category5(std::move(category5)),
      list(std::move(list)),
      variant(std::move(variant)),
      price(price),
      quantity(quantity),
      merchant(std::move(merchant)) {}

// Delegates first so that every field has a defined value before the overlay. A key that is
// missing or has the wrong class leaves unset optionals, empty ids and names, and a price and
// quantity of 0.
VernaloItem::VernaloItem(const ParameterListValue& parameters)
    : VernaloItem("", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  std::nullopt, std::nullopt, 0, 0, std::nullopt) {
  const auto& p = parameters.value();
  productId = optionalString(p, "product_id").value_or("");
  productName = optionalString(p, "product_name").value_or("");
  affiliation = optionalString(p, "affiliation");
  coupon = optionalString(p, "coupon");
  // Numbers are not converted between classes: discount, price and quantity need a DoubleValue and
  // index a LongValue. A LongValue 5 under "price" leaves the price at 0.
  if (const auto* v = firstOfClass<DoubleValue>(p, "discount")) discount = v->value();
  if (const auto* v = firstOfClass<LongValue>(p, "index")) index = v->value();
  brand = optionalString(p, "brand");
  category = optionalString(p, "category");
  category2 = optionalString(p, "category2");
  category3 = optionalString(p, "category3");
  category4 = optionalString(p, "category4");
  category5 = optionalString(p, "category5");
  list = optionalString(p, "list");
  variant = optionalString(p, "variant");
  if (const auto* v = firstOfClass<DoubleValue>(p, "price")) price = v->value();
  if (const auto* v = firstOfClass<DoubleValue>(p, "quantity")) quantity = v->value();
  merchant = optionalString(p, "merchant");
}

std::vector<EventParameter> VernaloItem::toEventParameters() const {
  std::vector<EventParameter> out;
  // Room for the most that can be added: 4 unconditional parameters plus 13 optional ones.
  out.reserve(17);
  // The id and the name are written even when empty, unlike the strings that go through
  // addString().
  out.emplace_back("product_id", std::make_shared<StringValue>(productId));
  out.emplace_back("product_name", std::make_shared<StringValue>(productName));
  out.emplace_back("price", std::make_shared<DoubleValue>(price));
  out.emplace_back("quantity", std::make_shared<DoubleValue>(quantity));
  addString(out, "affiliation", affiliation);
  addString(out, "coupon", coupon);
  // Tests presence and not the number, so a discount of 0.0 or an index of 0 is still written.
  if (discount) out.emplace_back("discount", std::make_shared<DoubleValue>(*discount));
  if (index) out.emplace_back("index", std::make_shared<LongValue>(*index));
  addString(out, "brand", brand);
  addString(out, "category", category);
  addString(out, "category2", category2);
  addString(out, "category3", category3);
  addString(out, "category4", category4);
  addString(out, "category5", category5);
  addString(out, "list", list);
  addString(out, "variant", variant);
  addString(out, "merchant", merchant);
  return out;
}

}  // namespace vernalo
