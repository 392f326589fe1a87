/*
 * Checks how strictly each kind of answer is read. SdkSettings refuses wrong types and missing
 * required members, and StartResponse passes that strictness on. APICommonResponse instead drops
 * unreadable settings, logs the fact and keeps the session id, though bad geofences or a bad
 * session id still fail the whole answer. LogCapture is set up before the reads so that the tests
 * can count that log line.
 */
#include "api/Responses.hpp"

#include <gtest/gtest.h>

#include "api/WireSamples.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo {
namespace {

using testing::sampleSettingsJson;

// Passing nullptr stores a JSON null under sdkConfiguration, so the key is present but null rather
// than missing.
json::Json commonAnswer(json::Json settings) {
  json::Json answer = json::Json::object();
  answer["sessionId"] = "s-1";
  answer["sdkConfiguration"] = std::move(settings);
  return answer;
}

TEST(SdkSettings, ReadsAndWritesBackUnchanged) {
  auto settings = SdkSettings::fromJson(sampleSettingsJson());
  ASSERT_TRUE(settings.has_value()) << settings.error().describe();
  EXPECT_EQ(settings->configurationCacheDuration, 3600.0);
  // Optional parts missing from the sample stay empty after reading and must not reappear as keys,
  // not even as null, when written.
  EXPECT_FALSE(settings->connectivity.has_value());
  EXPECT_FALSE(settings->screenRecording.has_value());
  EXPECT_FALSE(settings->performanceSettings.whitelistedHosts.has_value());
  json::Json written = settings->toJson();
  EXPECT_FALSE(written.contains("connectivitySettings"));
  EXPECT_FALSE(written.contains("screenRecordingSettings"));
  EXPECT_FALSE(written["performanceSettings"].contains("whitelistedHosts"));

  json::Json full = sampleSettingsJson();
  // An empty host list is a value of its own: it has to come back as [] and not collapse into an
  // absent list.
  full["performanceSettings"]["whitelistedHosts"] = json::Json::array();
  full["connectivitySettings"] = json::Json::parse(
      R"({"maximumRequestAgeHours":72,"maximumRequestsPerBundle":50,"maximumBundleBytes":32768,)"
      R"("maximumTimeMinutesInRequestQueue":60})");
  // The screen recording part has no fixed shape here. Whatever it holds, including the extra
  // member x, has to come back unchanged.
  full["screenRecordingSettings"] =
      json::Json::parse(R"({"enabled":true,"mode":"wireframe","x":[1]})");
  auto read = SdkSettings::fromJson(full);
  ASSERT_TRUE(read.has_value());
  auto again = SdkSettings::fromJson(*json::parse(*json::encode(read->toJson())));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *read);
  EXPECT_EQ(again->toJson()["performanceSettings"]["whitelistedHosts"].dump(), "[]");
  EXPECT_EQ(again->toJson()["screenRecordingSettings"], full["screenRecordingSettings"]);
}

TEST(SdkSettings, StrictReadingTable) {
  struct Case {
    const char* pointer;
    json::Json value;
    bool ok;
  };
  // Each row puts one value into a fresh sample, so the result depends on that value alone. Null
  // counts as absent for optional members but fails for a required one such as defaultCategory.
  // Types are not converted: "3600" is no number, 1 is no boolean and true is no number. Unknown
  // members are ignored, and an empty connectivitySettings object fails because its own members
  // are required.
  const Case cases[] = {
      {"/connectivitySettings", nullptr, true},
      {"/connectivitySettings", json::Json::object(), false},
      {"/screenRecordingSettings", "off", true},
      {"/performanceSettings/whitelistedHosts", nullptr, true},
      {"/performanceSettings/whitelistedHosts", json::Json::array({1}), false},
      {"/configurationCacheDuration", "3600", false},
      {"/applicationHealthSettings/crashReportingEnabled", 1, false},
      {"/notificationSettings/defaultCategory", nullptr, false},
      {"/locationSettings/maximumLocationAge", true, false},
      {"/deviceSettings/unknown", 1, true},
  };
  for (const auto& c : cases) {
    json::Json doc = sampleSettingsJson();
    // Indexing with a pointer creates the last key if it is missing, which is how the optional and
    // unknown members get in.
    doc[json::Json::json_pointer(c.pointer)] = c.value;
    EXPECT_EQ(SdkSettings::fromJson(doc).has_value(), c.ok) << c.pointer;
  }
  // 50.5 is a valid JSON number but not a whole one, so the bundle count refuses it, while
  // minimumHorizontalAccuracy in the sample may be 100.5.
  json::Json fractional = sampleSettingsJson();
  fractional["connectivitySettings"] = json::Json::parse(
      R"({"maximumRequestAgeHours":72,"maximumRequestsPerBundle":50.5,"maximumBundleBytes":1,)"
      R"("maximumTimeMinutesInRequestQueue":1})");
  EXPECT_FALSE(SdkSettings::fromJson(fractional).has_value());
  json::Json missing = sampleSettingsJson();
  missing.erase("deviceSettings");
  EXPECT_FALSE(SdkSettings::fromJson(missing).has_value());
}

TEST(APICommonResponse, UnreadableSettingsKeepTheSessionIdAndLogOnce) {
  vernalo::testing::LogCapture capture;
  // An empty object lacks all the required sections, so the settings are unreadable, yet the
  // answer itself still reads.
  auto answer = APICommonResponse::fromJson(commonAnswer(json::Json::object()));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->sessionId, "s-1");
  EXPECT_FALSE(answer->settings.has_value());
  EXPECT_EQ(capture.count(APICommonResponse::kUnreadableSettingsLog), 1);

  // Null settings count as absent, not as unreadable, so after clearing the capture the count has
  // to stay at 0.
  capture.clear();
  auto nullSettings = APICommonResponse::fromJson(commonAnswer(nullptr));
  ASSERT_TRUE(nullSettings.has_value());
  EXPECT_FALSE(nullSettings->settings.has_value());
  auto good = APICommonResponse::fromJson(commonAnswer(sampleSettingsJson()));
  ASSERT_TRUE(good.has_value());
  EXPECT_TRUE(good->settings.has_value());
  EXPECT_EQ(capture.count(APICommonResponse::kUnreadableSettingsLog), 0);
}

TEST(APICommonResponse, BadGeofencesOrSessionIdFailTheAnswerWithoutASettingsLine) {
  vernalo::testing::LogCapture capture;
  // Two things are wrong in this answer: the settings are unreadable and loiteringDelay is 1.5.
  // The fence fails the whole answer, and the settings line must not be logged on the way, so it
  // belongs only to answers that are kept.
  json::Json badFence = commonAnswer(json::Json::object());
  badFence["geofences"] = json::Json::parse(
      R"([{"id":"g","latitude":1,"longitude":2,"radius":3,"loiteringDelay":1.5,"expirationDuration":4}])");
  EXPECT_FALSE(APICommonResponse::fromJson(badFence).has_value());
  // The settings are good here and only expirationDuration is missing, so the fence alone causes
  // the failure.
  json::Json noExpiry = commonAnswer(sampleSettingsJson());
  noExpiry["geofences"] =
      json::Json::parse(R"([{"id":"g","latitude":1,"longitude":2,"radius":3,"loiteringDelay":1}])");
  EXPECT_FALSE(APICommonResponse::fromJson(noExpiry).has_value());
  EXPECT_EQ(capture.count(APICommonResponse::kUnreadableSettingsLog), 0);
  EXPECT_FALSE(APICommonResponse::fromJson(json::Json::parse(R"({"sessionId":5})")).has_value());

  // No member is required, so {} reads as an answer with nothing set. An empty list and an empty
  // string, in contrast, are present values and must stay distinct from absent ones.
  auto empty = APICommonResponse::fromJson(json::Json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->sessionId || empty->settings || empty->geofences);
  auto emptyList =
      APICommonResponse::fromJson(json::Json::parse(R"({"geofences":[],"sessionId":""})"));
  ASSERT_TRUE(emptyList.has_value());
  EXPECT_TRUE(emptyList->geofences && emptyList->geofences->empty());
  EXPECT_EQ(emptyList->sessionId, "");
}

TEST(Responses, RoundTripAndStartStrictness) {
  APICommonResponse common;
  common.sessionId = "s";
  common.settings = SdkSettings::fromJson(sampleSettingsJson()).value();
  common.geofences = std::vector<DefinedGeofence>{{"g", 52.5, 13.4, 100, 30, 86400}};
  EXPECT_EQ(APICommonResponse::fromJson(common.toJson()).value(), common);
  EXPECT_EQ(APICommonResponse().toJson().dump(), "{}");

  StartResponse start{"tok", "s", *common.settings};
  EXPECT_EQ(StartResponse::fromJson(start.toJson()).value(), start);
  // StartResponse ignores a geofences member, so the result still equals the start answer without
  // it.
  json::Json withFences = start.toJson();
  withFences["geofences"] = json::Json::array();
  EXPECT_EQ(StartResponse::fromJson(withFences).value(), start);

  EXPECT_FALSE(StartResponse::fromJson(json::Json::object()).has_value());
  // The same damaged document is read both ways: StartResponse refuses it for the missing
  // deviceSettings, while APICommonResponse drops the settings and keeps the session id.
  json::Json lacking = start.toJson();
  lacking["sdkConfiguration"].erase("deviceSettings");
  EXPECT_FALSE(StartResponse::fromJson(lacking).has_value());
  auto asCommon = APICommonResponse::fromJson(lacking);
  ASSERT_TRUE(asCommon.has_value());
  EXPECT_EQ(asCommon->sessionId, "s");
}

}  // namespace
}  // namespace vernalo
