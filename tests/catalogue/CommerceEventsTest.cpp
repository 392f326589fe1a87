// What the advertising, commerce and finance classes do beyond the generic conformance table.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include <vernalo/Catalogue.hpp>

#include "catalogue/WireJson.hpp"

namespace vernalo {
namespace {

using catalogue_test::toJson;
using json::Json;

// Tests payload rules of single events: which value wins a key, when an empty value is sent, how
// optional item lists decode, and how non-finite numbers and later host changes are handled. Each
// test builds an event through its constructor and reads it back through its parameters or its
// JSON form. One helper reduces an event to its set of keys, the other swaps the parameter array
// in the JSON to give a decoder chosen input.
std::set<std::string> keys(const Event& event) {
  std::set<std::string> out;
  for (const auto& p : event.parameters()) out.insert(p.name());
  return out;
}

// Replaces only the parameter array and keeps the event's other JSON members, so the decoder still
// finds what it requires around the substituted list.
Json withParameters(const Event& event, std::vector<EventParameter> parameters) {
  Json json = toJson(event);
  json["parameters"] = Json::array();
  for (const auto& p : parameters) json["parameters"].push_back(toJson(p));
  return json;
}

TEST(AdvertisingEvents, TypedValueReplacesACustomEntryAndUnsetOptionalKeepsIt) {
  auto custom = std::make_shared<StringValue>("custom unit");
  VernaloEventAdvertisingAdImpression event(
      "ios", "banner", "admob", std::nullopt,
      {{"platform", std::make_shared<LongValue>(1)}, {"unit_name", custom}});
  // Three typed values plus the surviving custom unit_name make four; keeping the custom platform
  // beside the typed one would make five.
  ASSERT_EQ(event.parameters().size(), 4u);
  for (const auto& p : event.parameters()) {
    if (p.name() == "platform") {
      EXPECT_EQ(static_cast<const StringValue&>(*p.value()).value(), "ios");
    }
    if (p.name() == "unit_name") {
      // Comparing addresses shows that the event holds the very object passed in, not an equal
      // copy.
      EXPECT_EQ(p.value().get(), custom.get());
    }
  }
  // A single space is not an empty string, so it counts as a value and is sent.
  VernaloEventAdvertisingAdImpression blank("ios", "banner", "admob", std::string(" "), {});
  EXPECT_TRUE(keys(blank).contains("unit_name"));
}

TEST(PaymentShippingEvents, OptionalItemsDecodeAbsentOrPresent) {
  VernaloEventECommerceAddPaymentInfo event(10, "EUR", "card", std::vector<VernaloItem>{}, {});
  EXPECT_EQ(keys(event), (std::set<std::string>{"amount", "currency", "payment_type"}));

  // The empty list was never written, so decoding cannot tell it from an unset one and yields
  // nullopt.
  auto absent = WireForm<VernaloEventECommerceAddPaymentInfo>::fromJson(toJson(event));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->items().has_value());

  // A list that is on the wire stays present even with no elements. Amount, currency and payment
  // type are missing here, and decoding still succeeds.
  auto emptyList = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{});
  auto present = WireForm<VernaloEventECommerceAddPaymentInfo>::fromJson(
      withParameters(event, {EventParameter("items", emptyList)}));
  ASSERT_TRUE(present);
  ASSERT_TRUE(present->items().has_value());
  EXPECT_TRUE(present->items()->empty());
}

TEST(CartViews, ViewCartAndViewItemDifferOnlyInName) {
  std::vector<VernaloItem> items{VernaloItem("p", "n", std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, 1, 1, std::nullopt)};
  VernaloEventECommerceViewCart cart(items, 3, "", {});
  VernaloEventECommerceViewItem item(items, 3, "", {});
  EXPECT_EQ(cart.name(), "view_cart");
  EXPECT_EQ(item.name(), "view_item");
  // Only the parameters are compared, since the names differ. A multiset ignores their order but
  // still notices a repeated one.
  std::multiset<std::string> a, b;
  for (const auto& p : cart.parameters()) a.insert(toJson(p).dump());
  for (const auto& p : item.parameters()) b.insert(toJson(p).dump());
  EXPECT_EQ(a, b);
}

TEST(FinancialEvents, MinimalCompletedTransactionHasExactlyTwoParameters) {
  // Amount and currency are required, so 0 and "" are sent anyway. The text comparison also fixes
  // their order and the 0.0 form.
  VernaloEventFinancialTransactionCompleted event(0, "", std::nullopt, std::nullopt, {});
  EXPECT_EQ(event.name(), "transaction_completed");
  EXPECT_EQ(toJson(event)["parameters"].dump(),
            R"([{"name":"amount","value":{"value":0.0,"type":"DoubleValue"}},)"
            R"({"name":"currency","value":{"value":"","type":"StringValue"}}])");
  VernaloEventFinancialTransactionFailed failed(5, "USD", "", "", std::nullopt, "declined", {});
  EXPECT_EQ(keys(failed), (std::set<std::string>{"amount", "currency", "error_message"}));
  // The empty category is left out of the parameters, yet the property keeps "" and does not turn
  // into nullopt.
  EXPECT_EQ(failed.category(), std::optional<std::string>(""));
}

TEST(CommerceEncoding, NonFiniteAmountsFailEncoding) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    VernaloEventFinancialTransactionInitiated tx(bad, "EUR", std::nullopt, std::nullopt, {});
    EXPECT_FALSE(json::encode(toJson(tx)));
    auto item = VernaloItem("p", "n", std::nullopt, std::nullopt, bad, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, 1, 1, std::nullopt);
    VernaloEventECommerceAddToCart cart({item}, std::nullopt, std::nullopt, {});
    auto encoded = json::encode(toJson(cart));
    ASSERT_FALSE(encoded);
    // The items are the only parameter, hence parameters[0], and the bad number sits in the first
    // list element, hence value[0]. A substring search leaves the rest of the path open.
    EXPECT_NE(encoded.error().path.find("parameters[0].value.value[0]"), std::string::npos);
  }
}

TEST(CommerceSnapshot, HostChangesAfterLoggingDoNotReachTheSnapshot) {
  auto custom = std::make_shared<StringValue>("before");
  VernaloEventECommerceRefund refund({}, 1, "EUR", std::nullopt, "tx", {{"note", custom}});
  auto snapshot = model::snapshot(refund);
  ASSERT_TRUE(snapshot);
  const std::string sent = toJson(*snapshot).dump();
  // The event shares this object with the caller, so the change shows in the event's JSON. The
  // last check proves that, which gives the unchanged snapshot its meaning.
  custom->setValue("after");
  EXPECT_EQ(toJson(*snapshot).dump(), sent);
  EXPECT_NE(toJson(refund).dump(), sent);
}

}  // namespace
}  // namespace vernalo
