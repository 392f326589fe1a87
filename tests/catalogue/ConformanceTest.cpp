// One table over every catalogue class (rows from AdvertisingCommerceRows.cpp and
// GamingEngagementRows.cpp); every row runs the same generic checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <vernalo/Catalogue.hpp>

#include "catalogue/CatalogueRows.hpp"
#include "catalogue/DecodingWarningCapture.hpp"
#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo::catalogue_test {
namespace {

using json::Json;

// Runs the same checks on each catalogue class, using a table joined from two row providers. A row
// brings factories, a decoder and a property view, so the tests need no concrete class. Each
// parameterized test gets an index into the shared table, builds fresh events from that row, and
// compares their parameters, JSON and properties with the row's key list. The constant is the
// expected row count, so adding or removing a class means changing it too.
constexpr std::size_t kCatalogueClassCount = 52;

// The table is built on the first call and then kept, so references to rows stay valid for the
// whole run. A function-local static also makes it ready when the suite registration at the end
// asks for its size during static initialization.
const std::vector<CatalogueRow>& allRows() {
  static const std::vector<CatalogueRow> rows = [] {
    auto all = advertisingCommerceRows();
    auto more = gamingEngagementRows();
    all.insert(all.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
    return all;
  }();
  return rows;
}

// These names are compared with both className() and type() of a value. They are string literals,
// so the returned view stays valid.
std::string_view valueClassName(ValueClass c) {
  switch (c) {
    case ValueClass::String:
      return "StringValue";
    case ValueClass::Double:
      return "DoubleValue";
    case ValueClass::Long:
      return "LongValue";
    case ValueClass::ItemList:
      return "ListValue";
  }
  return "";
}

// The class name without "VernaloEvent" and its category word.
std::string shortName(const std::string& className) {
  // No entry is a prefix of another, so their order does not affect the result.
  static const char* categories[] = {"Advertising",     "ECommerce",     "Financial",
                                     "Gaming",          "Other",         "Revenue",
                                     "SearchPromotion", "UserEngagement"};
  // "VernaloEventAdvertisingAdImpression" first becomes "AdvertisingAdImpression", then
  // "AdImpression". A name shorter than the prefix would make substr throw.
  std::string rest = className.substr(std::string("VernaloEvent").size());
  for (const char* category : categories) {
    if (rest.starts_with(category)) return rest.substr(std::string(category).size());
  }
  // A class without a category word keeps everything after the prefix.
  return rest;
}

// Parameters as a multiset of their JSON texts: order carries no meaning.
std::multiset<std::string> parameterSet(const Event& event) {
  std::multiset<std::string> out;
  for (const auto& p : event.parameters()) out.insert(toJson(p).dump());
  return out;
}

// Indexes the parameters by key and fails the running test if a key occurs twice; the first entry
// stays in the map. The map stores addresses, not copies, so it must not be used after the event
// is gone.
std::map<std::string, const EventParameter*> byName(const Event& event) {
  std::map<std::string, const EventParameter*> out;
  for (const auto& p : event.parameters()) {
    EXPECT_TRUE(out.emplace(p.name(), &p).second) << "key twice: " << p.name();
  }
  return out;
}

// Repeated keys collapse here without notice; byName is the helper that reports them.
std::set<std::string> names(const Event& event) {
  std::set<std::string> out;
  for (const auto& p : event.parameters()) out.insert(p.name());
  return out;
}

// The parameter's content in the form `properties` uses.
Json contentOf(const Value& value) {
  // Unexpected content becomes a descriptive string instead of a crash, so the caller's comparison
  // fails with readable output.
  if (auto* s = dynamic_cast<const StringValue*>(&value)) return s->value();
  if (auto* d = dynamic_cast<const DoubleValue*>(&value)) return d->value();
  if (auto* l = dynamic_cast<const LongValue*>(&value)) return l->value();
  if (auto* list = dynamic_cast<const ListValue*>(&value)) {
    Json items = Json::array();
    for (const auto& element : list->value()) {
      auto* plv = dynamic_cast<const ParameterListValue*>(element.get());
      if (plv == nullptr) return "not an item";
      // Rebuilding the item from its parameters and writing it again gives the same form that
      // view() produces for an item list.
      items.push_back(toJson(VernaloItem(*plv)));
    }
    return items;
  }
  return "unexpected class";
}

// Every typed key holding a BooleanValue (a class no catalogue class writes), plus one extra key.
ParameterMap hostileCustom(const CatalogueRow& row) {
  ParameterMap custom;
  // A boolean differs from all four typed value classes, so the class alone shows whether the
  // typed value or the custom entry won. Each key gets its own object, which lets tests compare
  // addresses as well.
  for (const auto& k : row.keys) custom[k.key] = std::make_shared<BooleanValue>(true);
  custom["custom_extra"] = std::make_shared<StringValue>("kept");
  return custom;
}

// Passes through encoded text instead of handing the JSON value straight to the decoder, so number
// formatting, string escaping and parsing are tested too.
json::Decoded<std::unique_ptr<Event>> roundTrip(const CatalogueRow& row, const Event& event) {
  auto text = json::encode(toJson(event));
  // An encoding failure is repackaged as a decode error with an empty path, so callers have one
  // result type to check.
  if (!text) return std::unexpected(json::DecodeError{"", "encode: " + text.error().describe()});
  auto parsed = json::parse(*text);
  if (!parsed) return std::unexpected(parsed.error());
  return row.decode(*parsed);
}

class Conformance : public ::testing::TestWithParam<std::size_t> {
 protected:
  // The index is not range-checked here; the suite registration keeps it below the table size.
  const CatalogueRow& row() const { return allRows()[GetParam()]; }
};

// The count alone would accept one class listed twice and another left out, so class names and
// wire names must also be unique.
TEST(ConformanceTable, CoversEveryClassOnce) {
  std::set<std::string> classes, wires;
  for (const auto& row : allRows()) {
    EXPECT_TRUE(classes.insert(row.className).second) << row.className;
    EXPECT_TRUE(wires.insert(row.wireName).second) << row.wireName;
  }
  EXPECT_EQ(allRows().size(), kCatalogueClassCount);
}

TEST_P(Conformance, FullEventHasItsWireNameAndEveryTypedKey) {
  auto event = row().full({});
  EXPECT_EQ(event->name(), row().wireName);
  const auto params = byName(*event);
  const Json props = row().properties(*event);
  std::set<std::string> expected;
  for (const auto& k : row().keys) {
    expected.insert(k.key);
    auto it = params.find(k.key);
    // This has to stop the test, because the iterator is dereferenced right after.
    ASSERT_NE(it, params.end()) << k.key;
    const Value& value = *it->second->value();
    EXPECT_EQ(value.className(), valueClassName(k.valueClass)) << k.key;
    EXPECT_EQ(value.type(), valueClassName(k.valueClass)) << k.key;
    ASSERT_TRUE(props.contains(k.property)) << k.property;
    EXPECT_EQ(contentOf(value), props[k.property]) << k.key;
  }
  // With no custom entries, the event may carry the typed keys and nothing else. The loop above
  // finds missing keys; this also finds extra ones.
  EXPECT_EQ(names(*event), expected);
  // Two events from the same factory with the same input must still get different ids.
  EXPECT_NE(event->eventId(), row().full({})->eventId());
}

TEST_P(Conformance, TypedKeysOverrideCustomEntries) {
  if (!row().takesCustomParameters) return;  // nothing custom to check
  auto custom = hostileCustom(row());
  auto event = row().full(custom);
  const auto params = byName(*event);
  for (const auto& k : row().keys) {
    ASSERT_TRUE(params.contains(k.key)) << k.key;
    EXPECT_EQ(params.at(k.key)->value()->className(), valueClassName(k.valueClass)) << k.key;
  }
  ASSERT_TRUE(params.contains("custom_extra"));
  // The custom value is passed on as the same object, so its address must match the one in the
  // map.
  EXPECT_EQ(params.at("custom_extra")->value().get(), custom["custom_extra"].get());
}

TEST_P(Conformance, CustomEntriesSurviveUnderUnsetOptionalKeys) {
  if (!row().takesCustomParameters) return;  // nothing custom to check
  auto custom = hostileCustom(row());
  // Absent and empty optional values must behave alike: neither is sent, so neither may displace a
  // custom entry.
  for (const auto& factory : {row().absent, row().empty}) {
    auto event = factory(custom);
    const auto params = byName(*event);
    // Each typed key appears once, holding either the typed value or the surviving custom one,
    // plus custom_extra. A row with three keys therefore gives four parameters.
    EXPECT_EQ(params.size(), row().keys.size() + 1);
    for (const auto& k : row().keys) {
      ASSERT_TRUE(params.contains(k.key)) << k.key;
      const auto& value = params.at(k.key)->value();
      if (k.presence == Presence::Required) {
        EXPECT_EQ(value->className(), valueClassName(k.valueClass)) << k.key;
      } else {
        EXPECT_EQ(value.get(), custom[k.key].get()) << k.key;
      }
    }
    // Without custom entries only the required keys are sent.
    std::set<std::string> required;
    for (const auto& k : row().keys) {
      if (k.presence == Presence::Required) required.insert(k.key);
    }
    EXPECT_EQ(names(*factory({})), required);
  }
}

TEST_P(Conformance, EncodeDecodeRoundTrip) {
  ParameterMap custom;
  // A custom entry travels along to show that decoding also keeps parameters the class has no
  // property for.
  if (row().takesCustomParameters) custom["custom_extra"] = std::make_shared<LongValue>(3);
  const auto absentProps = row().properties(*row().absent({}));
  // The explicit std::pair in the first element fixes the element type; the other two are
  // converted to it.
  for (const auto& [label, factory] :
       {std::pair{"full", row().full}, {"absent", row().absent}, {"empty", row().empty}}) {
    SCOPED_TRACE(label);
    auto event = factory(custom);
    auto back = roundTrip(row(), *event);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ((*back)->eventId(), event->eventId());
    EXPECT_EQ((*back)->name(), event->name());
    // Compared as a multiset, so the decoder may reorder parameters but not lose, add or change
    // one.
    EXPECT_EQ(parameterSet(**back), parameterSet(*event));
    Json props = row().properties(*event);
    Json backProps = row().properties(**back);
    if (std::string(label) == "empty") {
      // Empty optional strings and lists were never sent: they come back as an absent event's do,
      // except for what the class keeps outside its parameters.
      for (const auto& k : row().keys) {
        // An empty optional string reads "" before sending but null afterwards, as in the absent
        // event. Required keys, and any optional number that is set, must come back unchanged.
        if (k.presence == Presence::Optional && !props[k.property].is_number()) {
          EXPECT_EQ(backProps[k.property], absentProps[k.property]) << k.property;
        } else {
          EXPECT_EQ(backProps[k.property], props[k.property]) << k.property;
        }
      }
    } else {
      EXPECT_EQ(backProps, props);
    }
  }
}

TEST_P(Conformance, DecodingTakesTheFirstEntryOfAKeyOnly) {
  auto full = row().full({});
  // Right class first, another value of the right class later: the first wins.
  Json doubled = toJson(*full);
  // The later values are appended after the originals, so a decoder that let the last entry win
  // would return "later", -1 or an empty list.
  for (const auto& k : row().keys) {
    std::shared_ptr<Value> later;
    switch (k.valueClass) {
      case ValueClass::String:
        later = std::make_shared<StringValue>("later");
        break;
      case ValueClass::Double:
        later = std::make_shared<DoubleValue>(-1);
        break;
      case ValueClass::Long:
        later = std::make_shared<LongValue>(-1);
        break;
      case ValueClass::ItemList:
        later = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{});
        break;
    }
    doubled["parameters"].push_back(toJson(EventParameter(k.key, later)));
  }
  auto first = row().decode(doubled);
  ASSERT_TRUE(first) << first.error().describe();
  const Json props = row().properties(*full);
  const Json firstProps = row().properties(**first);
  for (const auto& k : row().keys) EXPECT_EQ(firstProps[k.property], props[k.property]) << k.key;

  // Wrong class first, right class later: the default. (Classes that write members of their own
  // beside Event's read their properties from those members, not from the parameters.)
  if (toJson(*full).size() > 3) return;
  Json shadowed = toJson(*full);
  shadowed["parameters"] = Json::array();
  // All the booleans go in before the real values. The first entry decides a key, so the decoder
  // must not search on for one of the right class.
  for (const auto& k : row().keys) {
    shadowed["parameters"].push_back(
        toJson(EventParameter(k.key, std::make_shared<BooleanValue>(true))));
  }
  for (const auto& p : full->parameters()) shadowed["parameters"].push_back(toJson(p));
  auto defaulted = row().decode(shadowed);
  ASSERT_TRUE(defaulted) << defaulted.error().describe();
  const Json defaults = row().properties(**defaulted);
  for (const auto& k : row().keys) {
    // Stays null for an optional key, which is how an absent property is shown. Required keys fall
    // back to "", 0 or an empty list.
    Json expected;
    if (k.presence == Presence::Required) {
      switch (k.valueClass) {
        case ValueClass::String:
          expected = "";
          break;
        case ValueClass::Double:
          expected = 0.0;
          break;
        case ValueClass::Long:
          expected = 0;
          break;
        case ValueClass::ItemList:
          expected = Json::array();
          break;
      }
    }
    EXPECT_EQ(defaults[k.property], expected) << k.key;
  }
  EXPECT_EQ(defaulted.value()->name(), row().wireName);
}

TEST_P(Conformance, DecodingFailsWithoutEventMembersAndKeepsAForeignName) {
  Json json = toJson(*row().full({}));
  // Each of the three members is removed in turn from a fresh copy, so every failure is due to one
  // missing member.
  for (const char* member : {"eventId", "name", "parameters"}) {
    Json missing = json;
    missing.erase(member);
    EXPECT_FALSE(row().decode(missing)) << member;
  }
  Json renamed = json;
  // The decoder does not check the name against its class; it keeps the name it reads.
  renamed["name"] = "something_else";
  auto decoded = row().decode(renamed);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)->name(), "something_else");
}

TEST_P(Conformance, SettersAreIndependentOfEachOtherAndOfTheParameters) {
  for (const auto& [property, setter] : row().setters) {
    SCOPED_TRACE(property);
    // A fresh event for each setter keeps earlier changes from hiding or causing a difference.
    auto event = row().full({});
    const Json before = row().properties(*event);
    const auto parametersBefore = parameterSet(*event);
    // The exact text also notices a change in parameter order, which the multiset comparison
    // ignores.
    const std::string wireBefore = [&] {
      Json j = toJson(*event);
      return j["parameters"].dump();
    }();
    setter(*event);
    const Json after = row().properties(*event);
    // Goes through all the properties, so a setter that also alters a neighbour fails here. Only
    // the one it is named after must differ.
    for (const auto& [key, value] : before.items()) {
      if (key == property) {
        EXPECT_NE(after[key], value);
      } else {
        EXPECT_EQ(after[key], value) << key;
      }
    }
    // Parameters stay as they were at construction: setting a property changes what the getter
    // returns, not what is sent.
    EXPECT_EQ(parameterSet(*event), parametersBefore);
    EXPECT_EQ(toJson(*event)["parameters"].dump(), wireBefore);
  }
}

TEST_P(Conformance, ItemListsCarryOneParameterListPerItem) {
  const auto itemKeys = [&] {
    std::vector<KeySpec> out;
    for (const auto& k : row().keys) {
      if (k.valueClass == ValueClass::ItemList) out.push_back(k);
    }
    return out;
  }();
  if (itemKeys.empty()) return;
  // Calling an empty std::function throws, so a row that lacks the factory is stopped here with a
  // clear message.
  ASSERT_TRUE(row().withItems) << "rows with item lists provide withItems";

  auto none = row().withItems({});
  auto plain = VernaloItem("a", "A", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, 1, 2, std::nullopt);
  auto second = plain;
  second.productId = "b";
  // The second item probes the edge of "present": an empty coupon is left out, while an index of 0
  // is sent because a number only has to be set.
  second.coupon = "";
  second.index = 0;
  auto two = row().withItems({plain, second});
  for (const auto& k : itemKeys) {
    const auto noneParams = byName(*none);
    // With no items, a required list is still sent, as an empty one, while an optional list is
    // dropped along with its key.
    if (k.presence == Presence::Required) {
      ASSERT_TRUE(noneParams.contains(k.key));
      auto* list = dynamic_cast<const ListValue*>(noneParams.at(k.key)->value().get());
      ASSERT_NE(list, nullptr);
      EXPECT_TRUE(list->value().empty());
    } else {
      EXPECT_FALSE(noneParams.contains(k.key));
    }
    const auto twoParams = byName(*two);
    ASSERT_TRUE(twoParams.contains(k.key));
    auto* list = dynamic_cast<const ListValue*>(twoParams.at(k.key)->value().get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->value().size(), 2u);
    std::vector<std::vector<std::string>> keys;
    for (const auto& element : list->value()) {
      auto* item = dynamic_cast<const ParameterListValue*>(element.get());
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->type(), "ParameterListValue");
      keys.emplace_back();
      for (const auto& p : item->value()) keys.back().push_back(p.name());
    }
    using Keys = std::vector<std::string>;
    // Vectors are compared, so the order of an item's parameters matters here, unlike that of an
    // event's parameters.
    EXPECT_EQ(keys[0], (Keys{"product_id", "product_name", "price", "quantity"}));
    EXPECT_EQ(keys[1], (Keys{"product_id", "product_name", "price", "quantity", "index"}));
    auto* plv = dynamic_cast<const ParameterListValue*>(list->value()[1].get());
    // Position 4 is the index, following the four keys that both items carry.
    EXPECT_EQ(plv->value()[4].value()->className(), "LongValue");
  }
}

TEST_P(Conformance, DecodingSkipsStrayItemElementsWithOneWarning) {
  const KeySpec* itemKey = nullptr;
  for (const auto& k : row().keys) {
    // If a row has several item lists, the last one is used.
    if (k.valueClass == ValueClass::ItemList) itemKey = &k;
  }
  if (itemKey == nullptr) return;
  // The capture has to exist before decoding starts, or the warning would be missed.
  testing::DecodingWarningCapture capture;

  auto event = row().full({});
  Json json = toJson(*event);
  auto items = sampleItems();
  // The string sits between two good items, so the decoder must carry on after skipping it and not
  // stop there.
  auto stray = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
      std::make_shared<ParameterListValue>(items[0].toEventParameters()),
      std::make_shared<StringValue>("stray"),
      std::make_shared<ParameterListValue>(items[1].toEventParameters())});
  // The item list is the only parameter left. Other typed keys fall back to their defaults, so
  // decoding still succeeds and the count covers this one list.
  json["parameters"] = Json::array({toJson(EventParameter(itemKey->key, stray))});
  auto decoded = row().decode(json);
  const std::vector<std::string> warnings = capture.messages();

  ASSERT_TRUE(decoded);
  // Both real items must survive in their original order, with nothing left in the stray element's
  // place.
  EXPECT_EQ(row().properties(**decoded)[itemKey->property], view(items));
  ASSERT_EQ(warnings.size(), 1u);
  // The message uses the short class name, for example "AdImpression" for the ad impression class.
  EXPECT_EQ(warnings[0], "[VernaloSDK] Warning: Expected ParameterListValue for an item during " +
                             shortName(row().className) +
                             " event decoding, but found StringValue. Skipping item.");
}

// The range ends at the table size, so new rows are tested without a change here. GoogleTest
// requires unique test names made of letters, digits and underscores; class names fit that and
// make a failing row easy to find.
INSTANTIATE_TEST_SUITE_P(AllClasses, Conformance,
                         ::testing::Range<std::size_t>(0, allRows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return allRows()[info.param].className;
                         });

}  // namespace
}  // namespace vernalo::catalogue_test
