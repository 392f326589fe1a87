// The strict reading rules every wire model shares, shown on one table of cases.
#include <gtest/gtest.h>

#include "api/StartRequest.hpp"
#include "api/WireSamples.hpp"
#include "core/state/CurrentState.hpp"
#include "json/Json.hpp"

namespace vernalo {
namespace {

TEST(DecodeRules, StrictCases) {
  // The argument is spliced in as raw JSON, so "true" arrives as a boolean and "0.5" as a number.
  auto battery = [](const char* level) {
    return Battery::fromJson(
               json::Json::parse(std::string(R"({"state":"Full","level":)") + level + "}"))
        .has_value();
  };
  auto resolution = [](const char* width) {
    return Resolution::fromJson(
               json::Json::parse(std::string(R"({"height":1,"width":)") + width + "}"))
        .has_value();
  };
  EXPECT_FALSE(battery("true")) << "true is not a number";
  EXPECT_TRUE(battery("0.5"));
  EXPECT_TRUE(battery("1"));
  EXPECT_FALSE(resolution("50.5")) << "50.5 is not an integer";
  // A fraction of zero still makes a whole number, so 50.0 passes where 50.5 does not.
  EXPECT_TRUE(resolution("50.0"));
  // This is INT64_MAX itself; the next integer up is the first one refused, so the bound is
  // inclusive.
  EXPECT_TRUE(resolution("9223372036854775807"));
  EXPECT_FALSE(resolution("9223372036854775808")) << "above INT64_MAX";
  EXPECT_FALSE(resolution("\"50\""));
  EXPECT_FALSE(resolution("null"));
  // Raw names match with their exact case, and an unknown name gives no value instead of a
  // default.
  EXPECT_FALSE(deviceTypeFromRaw("phone").has_value());
  EXPECT_EQ(deviceTypeFromRaw("Phone"), DeviceType::Phone);

  json::Json state = testing::sampleState().toJson();
  state["somethingNew"] = json::Json::parse(R"({"nested":[1,2]})");
  EXPECT_TRUE(CurrentState::fromJson(state).has_value()) << "unknown keys are ignored";

  auto unsignedRead = [](const char* text) {
    return json::as<std::uint64_t>(json::Json::parse(text), "n").has_value();
  };
  // This is 2^64-1, the largest value the type holds, which a detour through a signed integer or a
  // double would spoil.
  EXPECT_TRUE(unsignedRead("18446744073709551615"));
  EXPECT_FALSE(unsignedRead("-1"));
  EXPECT_FALSE(unsignedRead("1.5"));
  EXPECT_FALSE(unsignedRead("true"));
  // 1e20 is whole, but it lies above 2^64-1, about 1.84e19, so no std::uint64_t can hold it.
  EXPECT_FALSE(unsignedRead("1e20"));
}

TEST(DecodeRules, ErrorsNameTheKeyPath) {
  json::Json state = testing::sampleState().toJson();
  state["connection"]["type"] = "Satellite";
  // The second argument names the root of the path; the nested readers add "connection" and "type"
  // to it.
  auto r = CurrentState::fromJson(state, "state");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().path, "state.connection.type");
}

}  // namespace
}  // namespace vernalo
