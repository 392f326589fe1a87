/*
 * Checks that request bodies survive being written to JSON and read back, and that reading or
 * encoding refuses the damaged ones. The cases start from sampleEvent or testing::sampleState,
 * change one thing and look at whether fromJson or encode still yields a value. Building the JSON
 * with toJson and turning it into text with encode are separate steps, and the second can fail on
 * its own, as the NaN and deep nesting cases show.
 */
#include "api/RequestBodies.hpp"

#include <vernalo/Value.hpp>

#include <gtest/gtest.h>

#include "api/WireSamples.hpp"
#include "json/Json.hpp"

namespace vernalo {
namespace {

// Returns the JSON of the body that was read back, for the caller to compare with body.toJson().
// EXPECT does not stop the function, so both the text and the parse result must hold a value when
// they are dereferenced. A failed read gives a null Json, which makes the caller's comparison fail
// too.
template <class Body>
json::Json roundTrip(const Body& body) {
  auto text = json::encode(body.toJson());
  EXPECT_TRUE(text.has_value());
  auto back = Body::fromJson(*json::parse(*text));
  EXPECT_TRUE(back.has_value()) << back.error().describe();
  return back ? back->toJson() : json::Json();
}

EventRequest sampleEvent() {
  EventRequest e;
  e.name = "tremok_purchase";
  e.parameters.emplace_back("currency", std::make_shared<StringValue>("EUR"));
  e.parameters.emplace_back("value", std::make_shared<DoubleValue>(19.99));
  e.parameters.emplace_back("quantity", std::make_shared<LongValue>(2));
  e.parameters.emplace_back(
      "items", std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
                   std::make_shared<BooleanValue>(true), std::make_shared<StringValue>("x")}));
  e.state = testing::sampleState();
  return e;
}

TEST(RequestBodies, EachRoundTrips) {
  const EventRequest event = sampleEvent();
  // Compared as JSON because the parameter values sit behind shared_ptr, whose own == compares
  // addresses and would differ after any read.
  EXPECT_EQ(roundTrip(event), event.toJson());

  const LocationUpdateRequest location{"BackgroundLocation", testing::sampleState()};
  EXPECT_EQ(LocationUpdateRequest::fromJson(location.toJson()).value(), location);

  // The state here has no location, so this also covers a nested state with an absent optional
  // member.
  const VisitRequest visit{"2025-12-14T08:00:00.000+01:00", "4001-01-01T00:00:00.000+00:00",
                           testing::sampleState(false)};
  EXPECT_EQ(VisitRequest::fromJson(visit.toJson()).value(), visit);

  HttpMetric metric;
  metric.duration = 120;
  metric.url = "https://example.com/a";
  metric.method = HttpMethod::Post;
  metric.customAttributes = {{"k", "v"}};
  metric.responseCode = 201;
  metric.requestPayloadSize = 42;
  metric.responseContentType = "application/json";
  const NetworkPerformanceRequest perf{testing::sampleState(), metric};
  EXPECT_EQ(NetworkPerformanceRequest::fromJson(perf.toJson()).value(), perf);
  EXPECT_EQ(perf.toJson()["metric"]["method"], "Post");
  // Member order is part of the written form: state comes before metric.
  EXPECT_EQ(perf.toJson().begin().key(), "state");
}

TEST(RequestBodies, WrittenForms) {
  EventRequest empty;
  empty.state = testing::sampleState();
  json::Json j = empty.toJson();
  EXPECT_EQ(j["name"], "");
  EXPECT_EQ(j["parameters"].dump(), "[]");
  EXPECT_EQ(j["state"]["id"], testing::sampleState().id);
  EXPECT_EQ(j["state"]["sessionId"], "session-42");

  // An absent metric is left out when writing, so only state remains and the size is 1. An
  // explicit null must read the same way as a missing key.
  const NetworkPerformanceRequest noMetric{testing::sampleState(), std::nullopt};
  EXPECT_EQ(noMetric.toJson().size(), 1u);
  json::Json withNull = noMetric.toJson();
  withNull["metric"] = nullptr;
  auto back = NetworkPerformanceRequest::fromJson(withNull);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->metric.has_value());
}

TEST(RequestBodies, MissingMembersFail) {
  json::Json event = sampleEvent().toJson();
  event.erase("state");
  EXPECT_FALSE(EventRequest::fromJson(event).has_value());
  json::Json location = LocationUpdateRequest{"x", testing::sampleState()}.toJson();
  location.erase("state");
  EXPECT_FALSE(LocationUpdateRequest::fromJson(location).has_value());
  json::Json visit = VisitRequest{"a", "b", testing::sampleState()}.toJson();
  visit.erase("departureDate");
  EXPECT_FALSE(VisitRequest::fromJson(visit).has_value());
  json::Json metric = NetworkPerformanceRequest{testing::sampleState(), HttpMetric{}}.toJson();
  metric["metric"].erase("requestPayloadSize");
  EXPECT_FALSE(NetworkPerformanceRequest::fromJson(metric).has_value());
}

TEST(RequestBodies, NonFiniteAmountFailsEncoding) {
  EventRequest e = sampleEvent();
  // JSON has no form for NaN. toJson still builds the value, and it is encode that has to report
  // the failure.
  e.parameters.emplace_back("revenue", std::make_shared<DoubleValue>(std::nan("")));
  EXPECT_FALSE(json::encode(e.toJson()).has_value());
}

TEST(RequestBodies, HostileNestingIsAnErrorNotAStackOverflow) {
  // The brackets balance, so the text is valid syntax 100000 levels deep, and a reader that
  // recursed without a limit could exhaust the stack.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(json::decodeText<EventRequest>(deep).has_value());
  // Built in memory (never through parse), hostile depth under a member each decoder reads.
  json::Json nested = json::Json::array();
  for (int i = 0; i < 100000; ++i) {
    json::Json outer = json::Json::array();
    // Moving keeps each turn cheap; a copy would duplicate the whole nest built so far.
    outer.push_back(std::move(nested));
    nested = std::move(outer);
  }
  json::Json body = sampleEvent().toJson();
  body["parameters"] = json::Json::array();
  body["parameters"].push_back(std::move(nested));
  auto r = EventRequest::fromJson(body);
  EXPECT_FALSE(r.has_value());
  EXPECT_FALSE(json::encode(body).has_value());
}

}  // namespace
}  // namespace vernalo
