/*
 * Follows a start request from raw facts to JSON and back. StartRequestBuilder turns the mostly
 * textual StartRequestFacts into a typed StartRequest, which toJson writes and fromJson reads. The
 * builder is lenient and replaces values it can't use, whereas fromJson is strict and refuses
 * them, so the two sides are tested with different expectations. The tests take a fresh
 * sampleFacts and change single entries, so a new required fact belongs there first.
 */
#include "api/StartRequest.hpp"

#include <gtest/gtest.h>

#include <set>

#include "api/StartRequestBuilder.hpp"
#include "api/WireSamples.hpp"
#include "json/Json.hpp"

namespace vernalo {
namespace {

// The facts in values are all text, also where the request holds numbers, enums or flags: "0.37"
// becomes the battery level 0.37 and "2532.0" the height 2532. Typed members such as connection,
// isVirtual and pushToken are passed beside the map.
StartRequestFacts sampleFacts() {
  StartRequestFacts f;
  f.values = {
      {"application_id", "install-1"},
      {"application_bounds_height", "844"},
      {"application_bounds_width", "390"},
      {"application_bundleId", "com.example.shop"},
      {"application_bundleVersion", "12"},
      {"application_permission_remotenotification", "1"},
      {"application_state", "Foreground"},
      {"application_version", "1.2.0"},
      {"device_advertisingId", ""},
      {"device_batteryLevel", "0.37"},
      {"device_batteryState", "Charging"},
      {"device_carrier_countryCode", "Unknown"},
      {"device_carrier_name", "Unknown"},
      {"device_carrier_networkCode", "Unknown"},
      {"device_identifier", "x86_64"},
      {"device_isJailbroken", "false"},
      {"device_locale", "en_US"},
      {"device_name", "Test box"},
      {"device_power_mode", "Normal"},
      {"device_resolution_height", "2532.0"},
      {"device_resolution_width", "1170.0"},
      {"device_type", "Phone"},
      {"os_name", "Linux"},
      {"os_version", "6.1"},
      {"sdk_version", "0.0.1"},
  };
  f.connection = Connection{true, ConnectionType::WiFi, false, false};
  f.locationAuthorized = true;
  f.dateTime = "2025-12-14T08:13:20.123+01:00";
  // Ends up as application.sessionId in the built request.
  f.storedSessionId = "previous-session";
  f.pushToken = "a1b2";
  f.isVirtual = false;
  f.trigger = "Manual";
  f.apiKey = "app-key";
  f.user = User();
  return f;
}

// Needs a JSON object, since array elements have no key. The set drops the order, so comparisons
// made with it check presence only.
std::set<std::string> keysOf(const json::Json& object) {
  std::set<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
  return keys;
}

TEST(StartRequest, HasExactlyTheKeysOfTheBody) {
  StartRequest body = StartRequestBuilder::build(sampleFacts());
  // Location is left out of the JSON while it is unset, so it is filled in here to make the key
  // set complete.
  body.device.location = testing::sampleState().location;
  json::Json j = body.toJson();
  // Comparing whole sets catches an extra key as well as a missing one.
  EXPECT_EQ(keysOf(j), (std::set<std::string>{"application", "device", "sdk", "user"}));
  EXPECT_EQ(keysOf(j["application"]),
            (std::set<std::string>{"id", "sessionId", "bundleId", "version", "bundleVersion",
                                   "state", "permissions", "bounds", "pushNotificationToken"}));
  EXPECT_EQ(keysOf(j["device"]), (std::set<std::string>{"dateTime",
                                                        "deviceName",
                                                        "temporalId",
                                                        "advertisingId",
                                                        "manufacturer",
                                                        "brand",
                                                        "model",
                                                        "type",
                                                        "isVirtual",
                                                        "isRooted",
                                                        "platform",
                                                        "operatingSystem",
                                                        "operatingSystemVersion",
                                                        "locale",
                                                        "powerMode",
                                                        "carrier",
                                                        "connection",
                                                        "battery",
                                                        "resolution",
                                                        "dpi",
                                                        "ppi",
                                                        "location",
                                                        "installedApplications"}));
  EXPECT_EQ(keysOf(j["sdk"]),
            (std::set<std::string>{"trigger", "apiKey", "version", "preferences"}));
  EXPECT_EQ(j["user"].dump(), R"({"isPIIHashed":true})");
  // Comparing dumped text also fixes the member order and the number form: ppi has to be written
  // as 0.0, not 0, and an empty application list as {} rather than null.
  EXPECT_EQ(j["device"]["carrier"].dump(),
            R"({"name":"Unknown","networkCode":"Unknown","countryCode":"Unknown"})");
  EXPECT_EQ(j["device"]["ppi"].dump(), R"({"width":0.0,"height":0.0})");
  EXPECT_EQ(j["device"]["installedApplications"].dump(), "{}");
  EXPECT_EQ(j["sdk"]["preferences"].dump(),
            R"({"adsEnabled":true,"notificationsEnabled":true,"sensorsEnabled":true})");
}

TEST(StartRequest, RoundTripsWithAndWithoutOptionals) {
  StartRequest full = StartRequestBuilder::build(sampleFacts());
  full.device.location = testing::sampleState().location;
  // bare is a copy of full with four optional members removed, so the loop covers both the present
  // and the absent form of each through the same text round trip.
  StartRequest bare = full;
  bare.user.reset();
  bare.application.bundleId.reset();
  bare.device.advertisingId.reset();
  bare.device.location.reset();
  for (const StartRequest& body : {full, bare}) {
    auto text = json::encodeText(body);
    ASSERT_TRUE(text.has_value());
    auto back = json::decodeText<StartRequest>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().describe();
    EXPECT_EQ(*back, body);
  }
  // Unset members are omitted rather than written as null.
  json::Json j = bare.toJson();
  EXPECT_FALSE(j.contains("user"));
  EXPECT_FALSE(j["device"].contains("advertisingId"));
  EXPECT_FALSE(j["device"].contains("location"));
}

// The flag follows facts.isVirtual alone: the sample's device_identifier is "x86_64" in both
// builds and does not sway it. An empty push token is passed on as an empty string.
TEST(StartRequestBuilder, VirtualFlagAndPushTokenComeFromTheirSources) {
  StartRequestFacts facts = sampleFacts();
  StartRequest body = StartRequestBuilder::build(facts);
  EXPECT_FALSE(body.device.isVirtual);
  EXPECT_EQ(body.application.pushNotificationToken, "a1b2");
  facts.isVirtual = true;
  facts.pushToken = "";
  body = StartRequestBuilder::build(facts);
  EXPECT_TRUE(body.device.isVirtual);
  EXPECT_EQ(body.application.pushNotificationToken, "");
}

TEST(StartRequestBuilder, FixedFactsAndFallbacks) {
  StartRequestFacts facts = sampleFacts();
  StartRequest ok = StartRequestBuilder::build(facts);
  EXPECT_EQ(ok.application.sessionId, "previous-session");
  // Resolution takes width first, then height, although the facts list the height first.
  EXPECT_EQ(ok.application.bounds, (Resolution{390, 844}));
  EXPECT_EQ(ok.device.resolution, (Resolution{1170, 2532}));
  EXPECT_EQ(ok.device.battery, (Battery{0.37, BatteryStateEnum::Charging}));
  EXPECT_EQ(ok.application.permissions, (UserPermissions{true, false, false, true}));
  // Manufacturer and platform do not come from the facts: os_name is "Linux" in the sample and the
  // platform is still "iOS". temporalId and dpi have no fact behind them either and stay empty and
  // 0.
  EXPECT_EQ(ok.device.manufacturer, "Apple");
  EXPECT_EQ(ok.device.platform, "iOS");
  EXPECT_EQ(ok.device.temporalId, "");
  EXPECT_EQ(ok.device.dpi, 0);
  EXPECT_EQ(ok.device.advertisingId, "");

  // Each fact below is one the builder can't take literally. Unknown names such as "Turbo" and
  // "Active" become Unknown, and numbers that don't fit become 0: "390.5" is not rounded to 390,
  // although "1170.0" above gave 1170. "phone" still gives Phone, and "YES" counts as granted just
  // like "1".
  facts.values["device_type"] = "phone";
  facts.values["device_power_mode"] = "Turbo";
  facts.values["application_state"] = "Active";
  facts.values["application_bounds_width"] = "390.5";
  facts.values["device_resolution_width"] = "wide";
  facts.values["device_batteryLevel"] = "nan";
  facts.values["application_permission_remotenotification"] = "YES";
  StartRequest fallback = StartRequestBuilder::build(facts);
  EXPECT_EQ(fallback.device.type, DeviceType::Phone);
  EXPECT_EQ(fallback.device.powerMode, PowerMode::Unknown);
  EXPECT_EQ(fallback.application.state, ApplicationState::Unknown);
  EXPECT_EQ(fallback.application.bounds.width, 0);
  EXPECT_EQ(fallback.device.resolution.width, 0);
  // "nan" has to become 0 here, because a NaN level would make the whole body fail to encode.
  EXPECT_EQ(fallback.device.battery.level, 0);
  EXPECT_TRUE(fallback.application.permissions.remoteNotifications);
  // However poor the facts were, the built request can still be sent as text.
  EXPECT_TRUE(json::encodeText(fallback).has_value());
}

TEST(StartRequest, ReadingRules) {
  // Every case works on its own copy of a valid body, so one change decides the result.
  json::Json j = StartRequestBuilder::build(sampleFacts()).toJson();
  json::Json lowerType = j;
  // Enum names must match exactly when read, unlike in the builder, which accepts "phone".
  lowerType["device"]["type"] = "phone";
  EXPECT_FALSE(StartRequest::fromJson(lowerType).has_value());
  json::Json noApps = j;
  // The application list is required even though it is written as an empty object; bundleId below
  // may be missing.
  noApps["device"].erase("installedApplications");
  EXPECT_FALSE(StartRequest::fromJson(noApps).has_value());
  json::Json noBundle = j;
  noBundle["application"].erase("bundleId");
  EXPECT_TRUE(StartRequest::fromJson(noBundle).has_value());
  json::Json nonFinite = j;
  nonFinite["device"]["battery"]["level"] = std::nan("");
  EXPECT_FALSE(json::encode(nonFinite).has_value());
}

}  // namespace
}  // namespace vernalo
