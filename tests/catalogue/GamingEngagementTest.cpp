// Behaviour of the gaming, engagement, revenue and search classes that the conformance table cannot
// show: the worked example, the screen events' own JSON members, the screen-time conversion, the
// app-lifecycle seam, the convenience initializer, non-finite amounts and optional item lists.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vernalo/catalogue/AppLifecycle.hpp>
#include <vernalo/catalogue/GamingCurrency.hpp>
#include <vernalo/catalogue/GamingProgress.hpp>
#include <vernalo/catalogue/OtherActivity.hpp>
#include <vernalo/catalogue/Revenue.hpp>
#include <vernalo/catalogue/ScreenEvents.hpp>

#include "catalogue/AppLifecycleEvents.hpp"
#include "catalogue/DecodingWarningCapture.hpp"
#include "catalogue/WireJson.hpp"
#include "catalogue/common/CatalogueEvent.hpp"

namespace vernalo {
namespace {

using catalogue_test::toJson;
using json::Json;

// name -> JSON form of the value, for a parameter list whose names are distinct.
std::map<std::string, Json> byName(const std::vector<EventParameter>& parameters) {
  // A map sorts by name, so two lists with the same parameters in a different order compare equal;
  // tests built on this helper say nothing about parameter order.
  std::map<std::string, Json> out;
  for (const auto& p : parameters) {
    // The expectation is not fatal: a repeated name marks the test as failed, then the later value
    // overwrites the earlier one and the loop goes on.
    EXPECT_FALSE(out.contains(p.name())) << "duplicate key " << p.name();
    // The value is dereferenced unchecked, so each parameter passed in must hold one.
    out[p.name()] = toJson(*p.value());
  }
  return out;
}

Json stringValue(const std::string& v) { return {{"value", v}, {"type", "StringValue"}}; }
Json longValue(std::int64_t v) { return {{"value", v}, {"type", "LongValue"}}; }
// The "type" member keeps a double apart from a long of equal size: a quantity sent as LongValue 1
// would not match doubleValue(1.0).
Json doubleValue(double v) { return {{"value", v}, {"type", "DoubleValue"}}; }

TEST(RevenueEvents, WorkedExampleGivesExactlyTheListedParameters) {
  // One custom name collides with a parameter the event sets itself and one does not. "ad_network"
  // must come out as the event's "network-a", not "x", while "slot" passes through.
  ParameterMap custom{{"ad_network", std::make_shared<StringValue>("x")},
                      {"slot", std::make_shared<LongValue>(3)}};
  // The two optional arguments cover both ways of giving nothing, nullopt and an empty string.
  // Neither may leave a parameter behind, which is why the expected map has no entry for them.
  VernaloEventRevenueAdImpressionRevenue event(0.25, "EUR", "web", std::nullopt, "network-a", "",
                                               custom);
  EXPECT_EQ(event.name(), "ad_impression_revenue");
  // 36 characters is the length of a UUID in its usual text form: 32 hex digits and four hyphens.
  EXPECT_EQ(event.eventId().size(), 36u);
  std::map<std::string, Json> expected{{"slot", longValue(3)},
                                       {"ad_network", stringValue("network-a")},
                                       {"payment_amount", doubleValue(0.25)},
                                       {"payment_currency", stringValue("EUR")},
                                       {"platform", stringValue("web")}};
  // Comparing whole maps makes an unexpected extra parameter fail as surely as a missing or wrong
  // one.
  EXPECT_EQ(byName(event.parameters()), expected);
  // The caller's map is not changed, and its value objects are shared, not copied.
  EXPECT_EQ(std::static_pointer_cast<StringValue>(custom.at("ad_network"))->value(), "x");
  // Comparing the shared pointers compares addresses, so an equal copy would fail here. The loop
  // alone would pass if "slot" were absent; the map comparison above is what demands it.
  for (const auto& p : event.parameters()) {
    if (p.name() == "slot") {
      EXPECT_EQ(p.value(), custom.at("slot"));
    }
  }
}

TEST(RevenueEvents, InAppPurchaseConvenienceInitializerSendsQuantityOne) {
  // This constructor takes no quantity. The custom LongValue 7 under the same name checks that a
  // caller cannot replace the implied 1.0 through the custom map.
  VernaloEventRevenueInAppPurchase event(4.99, "USD", "Gems", "gems.100", std::nullopt,
                                         {{"quantity", std::make_shared<LongValue>(7)}});
  EXPECT_EQ(event.quantity(), 1.0);
  EXPECT_EQ(event.name(), "in_app_purchase");
  auto params = byName(event.parameters());
  EXPECT_EQ(params.at("quantity"), doubleValue(1.0));
  EXPECT_EQ(params.at("payment_amount"), doubleValue(4.99));
  // Five is the four values given plus the quantity: the absent argument adds nothing, and the
  // custom quantity does not appear as a sixth.
  EXPECT_EQ(params.size(), 5u);
}

TEST(CatalogueEncoding, NonFiniteAmountsFailEncoding) {
  // JSON has no notation for NaN or the infinities. Building such an event and turning it into a
  // Json value both go through; the refusal is expected from encode, as an empty result.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::unique_ptr<Event>> events;
  events.push_back(std::make_unique<VernaloEventRevenueAdImpressionRevenue>(
      nan, "EUR", "web", std::nullopt, "net", std::nullopt, ParameterMap{}));
  events.push_back(std::make_unique<VernaloEventRevenueInAppPurchase>(
      -inf, 1.0, "EUR", "p", "id", std::nullopt, ParameterMap{}));
  events.push_back(
      std::make_unique<VernaloEventGamingEarnVirtualCurrency>(inf, "gold", ParameterMap{}));
  events.push_back(std::make_unique<VernaloEventGamingSpendVirtualCurrency>(
      nan, "gold", std::nullopt, ParameterMap{}));
  for (const auto& event : events) {
    EXPECT_FALSE(json::encode(toJson(*event)).has_value()) << event->name();
  }
  // A finite amount of the same event encodes.
  VernaloEventGamingEarnVirtualCurrency finite(5, "gold", ParameterMap{});
  // The control case: the same class encodes with amount 5, so the failure above comes from the
  // amount and not from the event's shape.
  EXPECT_TRUE(json::encode(toJson(finite)).has_value());
}

TEST(GamingEvents, PostScoreSendsALevelOfZeroAndReadsItBackAsZero) {
  // Zero is a real level, distinct from no level. A check that took 0 for "not set" would drop the
  // "level" entry from the expected map, while the absent character must add none.
  VernaloEventGamingPostScore event(0, 0, std::nullopt, ParameterMap{});
  std::map<std::string, Json> expected{{"score", longValue(0)}, {"level", longValue(0)}};
  EXPECT_EQ(byName(event.parameters()), expected);
  auto decoded = WireForm<VernaloEventGamingPostScore>::fromJson(toJson(event));
  ASSERT_TRUE(decoded.has_value());
  // Comparing with an optional holding 0 separates a level read back as zero from one lost on the
  // way, which would be nullopt.
  EXPECT_EQ(decoded->level(), std::optional<std::int64_t>(0));
  EXPECT_EQ(decoded->character(), std::nullopt);
}

// ---- screen events ----

TEST(ScreenEvents, ScreenTimeWritesItsOwnMembersBesideEvents) {
  auto event = VernaloEventOtherScreenTime::forVisibleTime("CartViewController", "Cart", 12.0);
  Json out = toJson(event);
  std::vector<std::string> members;
  for (const auto& [key, value] : out.items()) members.push_back(key);
  // A vector comparison fixes the order as well as the set: the screen's own members come first,
  // then the three every event has.
  EXPECT_EQ(members, (std::vector<std::string>{"screenClass", "screenName", "duration", "eventId",
                                               "name", "parameters"}));
  EXPECT_EQ(out["screenClass"], "CartViewController");
  EXPECT_EQ(out["screenName"], "Cart");
  // The 12.0 seconds passed in become 12000 milliseconds. The own member is a bare number, while
  // the parameter of the same name below carries its type tag.
  EXPECT_EQ(out["duration"], 12000);
  EXPECT_EQ(out["name"], "screen_time");
  std::map<std::string, Json> expected{{"screen_class", stringValue("CartViewController")},
                                       {"screen_name", stringValue("Cart")},
                                       {"duration", longValue(12000)}};
  EXPECT_EQ(byName(event.parameters()), expected);
}

TEST(ScreenEvents, OwnMembersFollowThePropertiesWhileParametersStayAsBuilt) {
  VernaloEventOtherScreenView event("HomeViewController", "Home", ParameterMap{});
  // The setter reaches the property only. The parameter list was filled at construction and still
  // says "Home", so from here the two disagree on purpose and show which source each reader uses.
  event.setScreenName("Settings");
  Json out = toJson(event);
  EXPECT_EQ(out["screenName"], "Settings");
  EXPECT_EQ(byName(event.parameters()).at("screen_name"), stringValue("Home"));

  auto decoded = WireForm<VernaloEventOtherScreenView>::fromJson(out);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_EQ(decoded->screenName(), "Settings");  // the member, not the "screen_name" parameter
  // The id is restored from the JSON; a decoder that made a fresh one would break the link to the
  // event that was written.
  EXPECT_EQ(decoded->eventId(), event.eventId());
  EXPECT_EQ(byName(decoded->parameters()).at("screen_name"), stringValue("Home"));
}

TEST(ScreenEvents, DecodingRequiresTheOwnMembers) {
  // Both baselines are complete, and each case spoils exactly one thing in a copy, so a refusal
  // can be traced to that member.
  Json view = toJson(VernaloEventOtherScreenView("C", "N", ParameterMap{}));
  Json time = toJson(VernaloEventOtherScreenTime("C", "N", 5, ParameterMap{}));
  struct Case {
    const char* what;
    Json json;
    bool isTime;
  };
  std::vector<Case> cases;
  // These five members are required of both classes, giving ten cases. "duration" belongs to
  // screen time alone and is handled below, which brings the total to thirteen.
  for (const char* member : {"screenClass", "screenName", "eventId", "name", "parameters"}) {
    Json v = view;
    v.erase(member);
    cases.push_back({member, v, false});
    Json t = time;
    t.erase(member);
    cases.push_back({member, t, true});
  }
  Json noDuration = time;
  noDuration.erase("duration");
  cases.push_back({"duration missing", noDuration, true});
  Json textDuration = time;
  // Text that looks like a number is not converted: "5" is refused where 5 is accepted.
  textDuration["duration"] = "5";
  cases.push_back({"duration as text", textDuration, true});
  Json nullName = view;
  // A null screen name is refused, unlike a null duration, which the next test reads back as
  // absent.
  nullName["screenName"] = nullptr;
  cases.push_back({"screenName null", nullName, false});
  for (const auto& c : cases) {
    bool ok = c.isTime ? WireForm<VernaloEventOtherScreenTime>::fromJson(c.json).has_value()
                       : WireForm<VernaloEventOtherScreenView>::fromJson(c.json).has_value();
    EXPECT_FALSE(ok) << c.what << (c.isTime ? " (screen time)" : " (screen view)");
  }
}

TEST(ScreenEvents, AnAbsentDurationWritesNullAndReadsBackAsAbsent) {
  VernaloEventOtherScreenTime event("C", "N", 0, ParameterMap{});
  EXPECT_EQ(event.duration(), std::optional<std::int64_t>(0));
  event.setDuration(std::nullopt);
  Json out = toJson(event);
  // Presence is checked apart from the null, because the two differ for the decoder: a missing
  // "duration" is refused, a null one is read as absent.
  ASSERT_TRUE(out.contains("duration"));
  EXPECT_TRUE(out["duration"].is_null());
  auto decoded = WireForm<VernaloEventOtherScreenTime>::fromJson(out);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_EQ(decoded->duration(), std::nullopt);
  // Clearing the property leaves the parameter built from the constructor's 0, and decoding keeps
  // that difference.
  EXPECT_EQ(byName(decoded->parameters()).at("duration"), longValue(0));
}

TEST(ScreenEvents, SecondsBecomeWholeMillisecondsForEveryInput) {
  constexpr auto kMax = VernaloEventOtherScreenTime::kMaxWholeSeconds * 1000;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    std::int64_t millis;
  };
  // The fraction is dropped before scaling, so 12.7 gives 12000 and not 12700. Negative input and
  // NaN give 0. The last two rows sit on either side of the cap: 9.3e15 seconds would be 9.3e18
  // milliseconds, beyond the 64-bit maximum of about 9.22e18, while 9.0e15 still fits and converts
  // exactly.
  for (const auto& c : std::vector<Case>{{12.7, 12000},
                                         {0.999, 0},
                                         {0.0, 0},
                                         {1.0, 1000},
                                         {-3.5, 0},
                                         {-inf, 0},
                                         {std::nan(""), 0},
                                         {inf, kMax},
                                         {1e300, kMax},
                                         {9.3e15, kMax},
                                         {9.0e15, std::int64_t{9'000'000'000'000'000'000}}}) {
    EXPECT_EQ(VernaloEventOtherScreenTime::millisecondsFromSeconds(c.seconds), c.millis)
        << c.seconds;
  }
}

// ---- votes ----

TEST(VoteEvents, SendStoreNameAndSourceExactlyLikeStoreReviews) {
  // The custom "source" competes with the event's own. The loop runs this with a source that is
  // set, empty and absent, using the store review event as the reference: the three classes must
  // agree in each case, whatever the outcome is.
  ParameterMap custom{{"source", std::make_shared<StringValue>("custom")}};
  for (const auto& source : {std::optional<std::string>("settings"), std::optional<std::string>(""),
                             std::optional<std::string>()}) {
    VernaloEventOtherVoteCompleted completed("App Store", source, custom);
    VernaloEventOtherVoteInitiated initiated("App Store", source, custom);
    VernaloEventOtherStoreReviewCompleted review("App Store", source, custom);
    EXPECT_EQ(byName(completed.parameters()), byName(review.parameters()));
    EXPECT_EQ(byName(initiated.parameters()), byName(review.parameters()));
    EXPECT_EQ(completed.storeName(), "App Store");
    // The property keeps what the caller gave, so an empty source and an absent one stay
    // distinguishable here.
    EXPECT_EQ(completed.source(), source);
  }
  VernaloEventOtherVoteInitiated vote("App Store", "settings", ParameterMap{});
  EXPECT_EQ(vote.name(), "vote_initiated");
  EXPECT_EQ(byName(vote.parameters()).at("store_name"), stringValue("App Store"));
  EXPECT_EQ(byName(vote.parameters()).at("source"), stringValue("settings"));
}

// ---- app lifecycle ----

TEST(AppLifecycleEvents, EachNotificationBuildsItsEvent) {
  std::map<std::string, std::string> expected{
      {"UIApplicationDidFinishLaunchingNotification", "app_did_finish_launching"},
      {"UIApplicationDidBecomeActiveNotification", "app_did_become_active"},
      {"UIApplicationWillResignActiveNotification", "app_will_resign_active"},
      {"UIApplicationDidEnterBackgroundNotification", "app_did_enter_background"},
      {"UIApplicationWillEnterForegroundNotification", "app_will_enter_foreground"},
      {"UIApplicationDidReceiveMemoryWarningNotification", "app_did_receive_memory_warning"},
      {"UIApplicationWillTerminateNotification", "app_will_terminate"}};
  // Equal sizes catch a notification added to or dropped from the library's list; the lookup with
  // at() below throws for a name this table does not know.
  ASSERT_EQ(kAppLifecycleNotificationNames.size(), expected.size());
  for (auto notification : kAppLifecycleNotificationNames) {
    auto event = makeAppLifecycleEvent(notification);
    ASSERT_NE(event, nullptr) << notification;
    EXPECT_EQ(event->name(), expected.at(std::string(notification)));
    EXPECT_TRUE(event->parameters().empty());
  }
  // A notification outside the list yields a null pointer instead of some default event.
  EXPECT_EQ(makeAppLifecycleEvent("UIApplicationDidChangeStatusBarFrameNotification"), nullptr);
  // The temporary owner lives until the end of the full expression, so the raw pointer from get()
  // is valid for the cast. The cast checks the concrete class, which the name comparison above
  // does not.
  EXPECT_NE(dynamic_cast<VernaloEventUserEngagementAppDidReceiveMemoryWarning*>(
                makeAppLifecycleEvent(
                    VernaloEventUserEngagementAppDidReceiveMemoryWarning::kNotificationName)
                    .get()),
            nullptr);
}

TEST(AppLifecycleEvents, DecodingKeepsTheNameAndIdRead) {
  // The name belongs to a different event than the class decoding it. It is kept as read, neither
  // refused nor replaced by the class's own name.
  Json in = {{"eventId", "E1"}, {"name", "app_will_terminate"}, {"parameters", Json::array()}};
  auto decoded = WireForm<VernaloEventUserEngagementAppDidBecomeActive>::fromJson(in);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
  EXPECT_EQ(decoded->name(), "app_will_terminate");
  EXPECT_EQ(decoded->eventId(), "E1");
  in.erase("parameters");
  EXPECT_FALSE(WireForm<VernaloEventUserEngagementAppDidBecomeActive>::fromJson(in).has_value());
}

// ---- item lists ----

class OptionalItemLists : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the capture exists before the body runs and
  // starts afresh each time.
  testing::DecodingWarningCapture warnings;
};

TEST_F(OptionalItemLists, OptionalItemsWithoutAListAreAbsentAndAnEmptyListIsPresent) {
  Json base =
      toJson(VernaloEventGamingSpendVirtualCurrency(5, "gold", std::nullopt, ParameterMap{}));
  // Each call appends an "items" parameter to its own copy of the base, so the variants do not
  // build on one another.
  auto withItems = [&](Json value) {
    Json out = base;
    out["parameters"].push_back({{"name", "items"}, {"value", std::move(value)}});
    return WireForm<VernaloEventGamingSpendVirtualCurrency>::fromJson(out);
  };
  auto none = WireForm<VernaloEventGamingSpendVirtualCurrency>::fromJson(base);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->items(), std::nullopt);
  // A value of the wrong type under "items" does not fail the event: it decodes, and the list
  // counts as absent.
  auto text = withItems(stringValue("x"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->items(), std::nullopt);
  auto empty = withItems({{"type", "ListValue"}, {"value", Json::array()}});
  ASSERT_TRUE(empty.has_value());
  // An empty list must stay an engaged optional; folding it into nullopt would lose the difference
  // between "no items" and "not given".
  EXPECT_EQ(empty->items(), std::optional<std::vector<VernaloItem>>(std::vector<VernaloItem>{}));
  // Covers all three decodings above: even the text value in place of a list is passed over
  // without a warning.
  EXPECT_TRUE(warnings.messages().empty());
}

}  // namespace
}  // namespace vernalo
