/*
 * Reads and writes an item as a JSON object through one field table, so both directions share
 * member names and rules. The names differ from the event parameter keys: "productId" here,
 * "product_id" there.
 */
#include "model/VernaloItemJson.hpp"

namespace vernalo {
namespace {

// Binds each JSON name to a member and says whether reading demands it. A new item field needs an
// entry here, or it is neither written nor read.
constexpr auto kItemFields = json::fields(
    json::required("productId", &VernaloItem::productId),
    json::required("productName", &VernaloItem::productName),
    json::optional("affiliation", &VernaloItem::affiliation),
    json::optional("coupon", &VernaloItem::coupon),
    json::optional("discount", &VernaloItem::discount),
    json::optional("index", &VernaloItem::index), json::optional("brand", &VernaloItem::brand),
    json::optional("category", &VernaloItem::category),
    json::optional("category2", &VernaloItem::category2),
    json::optional("category3", &VernaloItem::category3),
    json::optional("category4", &VernaloItem::category4),
    json::optional("category5", &VernaloItem::category5),
    json::optional("list", &VernaloItem::list), json::optional("variant", &VernaloItem::variant),
    json::required("price", &VernaloItem::price),
    json::required("quantity", &VernaloItem::quantity),
    json::optional("merchant", &VernaloItem::merchant));

}  // namespace

json::Json WireForm<VernaloItem>::toJson(const VernaloItem& item) {
  return kItemFields.write(item);
}

json::Decoded<VernaloItem> WireForm<VernaloItem>::fromJson(const json::Json& json,
                                                           const std::string& path) {
  // The item has no default; every field below is read over this blank.
  VernaloItem blank("", "", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0, 0, {});
  // The blank supplies what an absent optional member leaves behind: an unset field. The empty
  // strings and zeros belong to required members, whose absence fails the read.
  return kItemFields.read(json, path, std::move(blank));
}

}  // namespace vernalo
