// The values of one upload and the bytes of the shots and bundle bodies.
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/Locale.hpp"
#include "recording/upload/VernaloShotsRequestBody.hpp"
#include "recording/upload/VernaloShotsUpload.hpp"

namespace vernalo {
namespace {

using platform::TimeZone;

TEST(UploadValues, PathFollowsTheBatchingSwitch) {
  EXPECT_EQ(VernaloUploadPath::chosen(true), VernaloUploadPath::bundle);
  EXPECT_EQ(VernaloUploadPath::chosen(false), VernaloUploadPath::direct);
  EXPECT_STREQ(rawValue(VernaloUploadPath::bundle), "bundle");
  EXPECT_STREQ(rawValue(VernaloUploadPath::direct), "direct");
  // The standard allows unequal values to share a hash, so equality alone would not ask for this.
  // The check keeps the two paths from hashing alike.
  EXPECT_NE(std::hash<VernaloUploadPath>{}(VernaloUploadPath::bundle),
            std::hash<VernaloUploadPath>{}(VernaloUploadPath::direct));
}

TEST(UploadValues, AnswersAreEqualByCaseAndPayload) {
  EXPECT_EQ(VernaloShotsAnswer::status(200), VernaloShotsAnswer::status(200));
  EXPECT_NE(VernaloShotsAnswer::status(200), VernaloShotsAnswer::status(201));
  // The offline flag is part of the value, so the two kinds of transport failure stay distinct
  // when settlements are compared.
  EXPECT_NE(VernaloShotsAnswer::transportFailure(true),
            VernaloShotsAnswer::transportFailure(false));
  EXPECT_NE(VernaloShotsAnswer::transportFailure(false), VernaloShotsAnswer::overBundleCap());
  // Only the status case has a code. The others give nullopt rather than a made-up number such as
  // 0.
  EXPECT_EQ(VernaloShotsAnswer::overBundleCap().statusCode(), std::nullopt);
  EXPECT_EQ(VernaloShotsAnswer::status(413).statusCode(), 413);
  EXPECT_TRUE(VernaloShotsAnswer::transportFailure(true).offline());
  EXPECT_EQ(VernaloShotsAnswer::status(503).description(), "status(503)");
  EXPECT_EQ(VernaloShotsAnswer::transportFailure(true).description(),
            "transportFailure(offline: true)");
  EXPECT_EQ(VernaloShotsAnswer::overBundleCap().description(), "overBundleCap");
}

TEST(UploadValues, ItemTextNamesTheByteCountNeverTheData) {
  VernaloScreenRecordingUploadItem item{"rec",
                                        "win",
                                        std::nullopt,
                                        1,
                                        R"([{"secret":1}])",
                                        "2024-01-01T00:00:00.000+00:00",
                                        "2024-01-01T00:00:01.000+00:00"};
  // The 14 is the length of [{"secret":1}] in bytes. An absent mode is spelled out as "omitted",
  // so the text still shows that the field was considered.
  EXPECT_EQ(item.description(),
            "VernaloScreenRecordingUploadItem(id: rec, windowId: win, mode: omitted, version: 1, "
            "dataBytes: 14, startDate: 2024-01-01T00:00:00.000+00:00, endDate: "
            "2024-01-01T00:00:01.000+00:00)");
  item.mode = "wireframe";
  // The comma in the search text makes sure that the whole mode was written and not something
  // longer that begins the same way.
  EXPECT_NE(item.description().find("mode: wireframe,"), std::string::npos);
}

TEST(ShotsRequestBody, JsonStringEscapesAsTheSerializerDoes) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a/b\"c", R"("a\/b\"c")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tlf\ncr\rbs\bff\f", R"("tab\tlf\ncr\rbs\bff\f")"},
      {std::string("nul\0x\x1f", 6), R"("nul\u0000x\u001f")"},
      {"caf\xC3\xA9 \xF0\x9F\x99\x82 \x7F", "\"caf\xC3\xA9 \xF0\x9F\x99\x82 \x7F\""},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(VernaloShotsRequestBody::jsonString(text), written) << text;
  }
}

TEST(ShotsRequestBody, TextThatIsNotUtf8IsEscapedByHandAndStaysValid) {
  // The hand form leaves the solidus alone and writes each malformed byte as U+FFFD.
  EXPECT_EQ(VernaloShotsRequestBody::jsonString("a/\xFF\"\x01\xC3"),
            "\"a/\xEF\xBF\xBD\\\"\\u0001\xEF\xBF\xBD\"");
}

// The id has 12 characters and each date 29. EstimateCountsDataStateAndTextFieldsOnly does its sum
// with these lengths, so a change here has to be carried over there.
VernaloScreenRecordingUploadItem item(std::optional<std::string> mode, std::string windowId,
                                      std::string data, std::int64_t version = 1) {
  return {"0190a1b2-rec",
          std::move(windowId),
          std::move(mode),
          version,
          std::move(data),
          "2024-05-01T12:00:00.000+00:00",
          "2024-05-01T12:00:01.500+00:00"};
}

TEST(ShotsRequestBody, DirectBodyIsByteExactWithStoredBytesVerbatim) {
  // The first item has odd spacing inside its data, the second has brackets and an escaped quote
  // inside a string. A writer that parsed the data again or looked for its end would change one of
  // them. The second also leaves out the mode and has a negative version.
  const std::vector<VernaloScreenRecordingUploadItem> items{
      item("wireframe", "a/b\"c", R"([ {"type": 2, "data": {"x" :1}, "timestamp": 1} ])"),
      item(std::nullopt, "w\xC3\xA9", "[{\"timestamp\":2,\"z\":\"}]\\\"\"}]", -3),
  };
  const std::string state = "{ \"sessionId\" : \"s\",\n  \"b\":[1, 2] }";
  std::string body;
  // The estimate only sets the capacity. If the body turns out longer, the string grows, so
  // correctness does not depend on it.
  body.reserve(VernaloShotsRequestBody::byteCount(items, state));
  VernaloShotsRequestBody::write(items, state, body);
  const std::string expected =
      R"({"screenRecordings":[{"id":"0190a1b2-rec","windowId":"a\/b\"c","mode":"wireframe",)"
      R"("version":1,"data":[ {"type": 2, "data": {"x" :1}, "timestamp": 1} ],)"
      R"("startDate":"2024-05-01T12:00:00.000+00:00","endDate":"2024-05-01T12:00:01.500+00:00"},)"
      "{\"id\":\"0190a1b2-rec\",\"windowId\":\"w\xC3\xA9\",\"version\":-3,"
      "\"data\":[{\"timestamp\":2,\"z\":\"}]\\\"\"}],"
      R"("startDate":"2024-05-01T12:00:00.000+00:00","endDate":"2024-05-01T12:00:01.500+00:00"}],)"
      "\"state\":{ \"sessionId\" : \"s\",\n  \"b\":[1, 2] }}";
  EXPECT_EQ(body, expected);
  // An absent mode drops its key altogether; it is not written as null.
  EXPECT_EQ(body.find("\"mode\":null"), std::string::npos);
}

TEST(ShotsRequestBody, NoItemsGiveAnEmptyArrayThenTheState) {
  std::string body = "kept:";
  // The writer appends and does not clear what is there. The bundle body relies on this, since its
  // prefix is already in the string.
  VernaloShotsRequestBody::write({}, R"({"sessionId":""})", body);
  EXPECT_EQ(body, R"(kept:{"screenRecordings":[],"state":{"sessionId":""}})");
}

TEST(ShotsRequestBody, EstimateCountsDataStateAndTextFieldsOnly) {
  const std::vector<VernaloScreenRecordingUploadItem> items{item("screenshot", "w", "[1]"),
                                                            item(std::nullopt, "w/", "[22]")};
  const std::string state = "{}";
  const std::size_t perItemText = 12 + 29 + 29;  // id, startDate, endDate
  // State 2, fixed part 32, then 128 per item plus the lengths of its data and texts: 212 for the
  // first item, 204 for the second, 450 in all. The window id "w/" counts as 2 although it is
  // written with an escape as 3, and the version is not counted.
  EXPECT_EQ(VernaloShotsRequestBody::byteCount(items, state),
            2 + 32 + (128 + 3 + perItemText + 1 + 10) + (128 + 4 + perItemText + 2));
  EXPECT_EQ(VernaloShotsRequestBody::byteCount({}, ""), 32u);
}

class BundleBody : public ::testing::Test {
 protected:
  // The current time zone is shared by the whole process, so TearDown has to reset it for the
  // tests that follow. An offset of +05:30 also shows that the minutes of the offset are written.
  void SetUp() override { TimeZone::setCurrent(TimeZone("Asia/Kolkata")); }
  void TearDown() override { TimeZone::setCurrent(std::nullopt); }
};

TEST_F(BundleBody, WrapsTheShotsBodyAsTheOneMessagePayload) {
  EXPECT_EQ(VernaloBundleRequestBody::messageType(), "screen-recording");
  // 1700000000001 ms is 2023-11-14 22:13:20.001 in UTC. Five and a half hours later it is
  // 03:43:20.001 on the next day, so the date has to shift along with the time.
  const std::string prefix =
      VernaloBundleRequestBody::prefix("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b", 1700000000001);
  EXPECT_EQ(prefix,
            R"({"messages":[{"type":"screen-recording","requestId":)"
            R"("0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b","timestamp":"2023-11-15T03:43:20.001+05:30",)"
            R"("payload":)");
  // The order is fixed: the prefix leaves the payload's value open, the shots body fills it, and
  // the suffix closes the message, the array and the outer object with }]}.
  std::string body = prefix;
  VernaloShotsRequestBody::write({}, "{}", body);
  body += VernaloBundleRequestBody::suffix;
  EXPECT_EQ(body.substr(prefix.size()), R"({"screenRecordings":[],"state":{}}}]})");
}

TEST_F(BundleBody, RequestIdIsEscapedLikeEveryString) {
  EXPECT_NE(VernaloBundleRequestBody::prefix("a/b\"c", 0).find(R"("requestId":"a\/b\"c",)"),
            std::string::npos);
  // Zero is an ordinary time, the epoch itself, and not a sign for a missing one.
  EXPECT_NE(VernaloBundleRequestBody::prefix("r", 0).find("1970-01-01T05:30:00.000+05:30"),
            std::string::npos);
}

}  // namespace
}  // namespace vernalo
