#include "model/VernaloItemJson.hpp"

namespace vernalo {
namespace {

template <class T>
void putOptional(json::Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

}  // namespace

json::Json WireForm<VernaloItem>::toJson(const VernaloItem& item) {
  json::Json out = json::Json::object();
  out["productId"] = item.productId;
  out["productName"] = item.productName;
  putOptional(out, "affiliation", item.affiliation);
  putOptional(out, "coupon", item.coupon);
  putOptional(out, "discount", item.discount);
  putOptional(out, "index", item.index);
  putOptional(out, "brand", item.brand);
  putOptional(out, "category", item.category);
  putOptional(out, "category2", item.category2);
  putOptional(out, "category3", item.category3);
  putOptional(out, "category4", item.category4);
  putOptional(out, "category5", item.category5);
  putOptional(out, "list", item.list);
  putOptional(out, "variant", item.variant);
  out["price"] =
      item.price;  // a non-finite price or quantity makes json::encode() refuse the document
  out["quantity"] = item.quantity;
  putOptional(out, "merchant", item.merchant);
  return out;
}

json::Decoded<VernaloItem> WireForm<VernaloItem>::fromJson(const json::Json& json,
                                                           const std::string& path) {
  auto r = json::ObjectReader::of(json, path);
  if (!r) return std::unexpected(r.error());
  auto productId = r->required<std::string>("productId");
  if (!productId) return std::unexpected(productId.error());
  auto productName = r->required<std::string>("productName");
  if (!productName) return std::unexpected(productName.error());
  auto price = r->required<double>("price");
  if (!price) return std::unexpected(price.error());
  auto quantity = r->required<double>("quantity");
  if (!quantity) return std::unexpected(quantity.error());

  json::DecodeError firstError;
  bool failed = false;
  auto optString = [&](std::string_view key) -> std::optional<std::string> {
    auto v = r->optional<std::string>(key);
    if (!v) {
      if (!failed) firstError = v.error();
      failed = true;
      return std::nullopt;
    }
    return *v;
  };
  auto affiliation = optString("affiliation");
  auto coupon = optString("coupon");
  auto discount = r->optional<double>("discount");
  if (!discount && !failed) {
    firstError = discount.error();
    failed = true;
  }
  auto index = r->optional<std::int64_t>("index");
  if (!index && !failed) {
    firstError = index.error();
    failed = true;
  }
  auto brand = optString("brand");
  auto category = optString("category");
  auto category2 = optString("category2");
  auto category3 = optString("category3");
  auto category4 = optString("category4");
  auto category5 = optString("category5");
  auto list = optString("list");
  auto variant = optString("variant");
  auto merchant = optString("merchant");
  if (failed) return std::unexpected(firstError);
  return VernaloItem(std::move(*productId), std::move(*productName), std::move(affiliation),
                     std::move(coupon), *discount, *index, std::move(brand), std::move(category),
                     std::move(category2), std::move(category3), std::move(category4),
                     std::move(category5), std::move(list), std::move(variant), *price, *quantity,
                     std::move(merchant));
}

}  // namespace vernalo
