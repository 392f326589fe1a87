#pragma once
// The rows of the catalogue conformance table (ConformanceTest.cpp): one row per event class.
// Two files provide them:
//   AdvertisingCommerceRows.cpp  -> advertisingCommerceRows()  (advertising, e-commerce, finance)
//   GamingEngagementRows.cpp     -> gamingEngagementRows()     (gaming, engagement, revenue,
//   search,
//                                                               other activity, app lifecycle)
// Each file defines its function; together they cover all 52 classes (the table checks the count).
//
// What a row promises, so the generic checks hold for every class:
//   full(custom)   every typed value set, strings non-empty, numbers non-zero, item lists of two
//   items; absent(custom) every optional typed value absent (nullopt), required ones as in full;
//   empty(custom)  optional strings "", optional item lists empty, optional numbers absent;
//   keys           every typed key: its property name (as in `properties`), value class and
//   presence; properties     the typed properties as JSON {property: value}; absent = null, items =
//   array of
//                  the items' wire forms, numbers as numbers;
//   setters        one per writable typed property: changes that property (and nothing else) to a
//                  value different from full's.
//   withItems      (classes with item lists only; optional field) builds the event as full does,
//   but
//                  with the given items in its item list(s) and no custom parameters.
// Classes without custom parameters (the app-lifecycle events) set takesCustomParameters = false.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <vernalo/Event.hpp>
#include <vernalo/VernaloItem.hpp>

#include "catalogue/WireJson.hpp"
#include "json/Json.hpp"

namespace vernalo::catalogue_test {

enum class ValueClass { String, Double, Long, ItemList };
enum class Presence {
  Required,  // always sent
  Optional,  // sent when present (numbers) / present and not empty (strings, item lists)
};

struct KeySpec {
  std::string key;       // parameter key, e.g. "unit_name"
  std::string property;  // property name in `properties`, e.g. "unitName"
  ValueClass valueClass;
  Presence presence;
};

using Factory = std::function<std::unique_ptr<Event>(const ParameterMap& custom)>;
using Decoder = std::function<json::Decoded<std::unique_ptr<Event>>(const json::Json&)>;

struct CatalogueRow {
  std::string className;  // "VernaloEventAdvertisingAdImpression"
  std::string wireName;   // "ad_impression"
  std::vector<KeySpec> keys;
  Factory full;
  Factory absent;
  Factory empty;
  Decoder decode;
  std::function<json::Json(const Event&)> properties;
  std::vector<std::pair<std::string, std::function<void(Event&)>>> setters;
  bool takesCustomParameters = true;
  std::function<std::unique_ptr<Event>(const std::vector<VernaloItem>& items)> withItems;
};

// The decoder of class T (its wire form).
template <class T>
Decoder decoderFor() {
  return [](const json::Json& json) -> json::Decoded<std::unique_ptr<Event>> {
    auto decoded = WireForm<T>::fromJson(json);
    if (!decoded) return std::unexpected(decoded.error());
    return std::make_unique<T>(std::move(*decoded));
  };
}

// JSON of a typed property value, for `properties`.
inline json::Json view(const std::string& v) { return v; }
inline json::Json view(double v) { return v; }
inline json::Json view(std::int64_t v) { return v; }
inline json::Json view(const std::vector<VernaloItem>& items) {
  json::Json out = json::Json::array();
  for (const auto& item : items) out.push_back(toJson(item));
  return out;
}
template <class T>
json::Json view(const std::optional<T>& v) {
  return v ? view(*v) : json::Json();
}

// Two distinct items (one with every optional field, one bare) for the `full` factories.
std::vector<VernaloItem> sampleItems();

std::vector<CatalogueRow> advertisingCommerceRows();
// Provided by GamingEngagementRows.cpp (its owner replaces the empty placeholder).
std::vector<CatalogueRow> gamingEngagementRows();

}  // namespace vernalo::catalogue_test
