// The item builder over stored record files: what builds, what is unreadable, and the bytes it
// slices out unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bundle/DateFormatterEx.hpp"
#include "platform/foundation/Locale.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "recording/upload/VernaloShotsRequestBody.hpp"
#include "recording/upload/VernaloUploadItemBuilder.hpp"

namespace vernalo {
namespace {

using platform::TimeZone;
using Built = VernaloUploadItemBuilder::Built;

// A record as the store writes it, with room to change one piece at a time.
struct RecordText {
  // The string value holds a closing brace and bracket, which a slicer that counts brackets
  // without heeding quotes would stop at. The later event comes first, so start and end must be
  // the smallest and largest time, not the first and last. The space after the comma would vanish
  // if the array were parsed and encoded again.
  std::string snapshots = R"([{"type":2,"data":{"w":1,"s":"}]"},"timestamp":1700000000500}, )"
                          R"({"type":3,"data":{},"timestamp":1700000000001}])";
  // The quotes are part of the value, so a test can put a bare number or null in its place.
  std::string sessionId = R"("rec-1")";
  std::string windowId = R"("win/1")";
  // The leading comma belongs to the piece. Clearing it leaves valid JSON, and another key can be
  // put in this slot, which comes after the recording id, window id and snapshot data.
  std::string mode = R"(,"mode":"wireframe")";
  std::string version = "1";
  // The uneven spacing is deliberate test material: it survives when the state is copied from the
  // record and is lost when it is encoded again.
  std::string state = R"({ "sessionId": "host-1", "timestamp": 1700000000000, "app": {"v":"1"} })";
  std::string inherited = R"(,"sessionInherited":false)";
  std::string extra;  // appended inside the top-level object

  // The pieces are joined as raw text without escaping or checking, which is what lets a test form
  // broken JSON or duplicate keys. The `mode` piece lands inside the properties, while `inherited`
  // and `extra` land at the top level after the state.
  std::string text() const {
    return R"({"event":"$snapshot","properties":{"$snapshot_source":"mobile","$snapshot_data":)" +
           snapshots + R"(,"$session_id":)" + sessionId + R"(,"$window_id":)" + windowId + mode +
           R"(,"$sr_schema_version":)" + version + R"(},"state":)" + state + inherited + extra +
           "}";
  }
};

// The standard record with one change made.
template <class Change>
std::string with(Change change) {
  // Each call starts from a fresh record, so no change leaks into the next case.
  RecordText record;
  change(record);
  return record.text();
}

// The pointer leads into the outcome and is null when the record was unreadable. Callers keep the
// outcome in a named variable for as long as they use it.
const Built* built(const VernaloUploadItemBuilder::Outcome& outcome) {
  return std::get_if<Built>(&outcome);
}

// Item dates are written in the current time zone, which is shared by the whole process. Pinning
// it to UTC makes the expected texts independent of the machine, and clearing it afterwards keeps
// a zone set inside one test from reaching others.
class UploadItemBuilder : public ::testing::Test {
 protected:
  void SetUp() override { TimeZone::setCurrent(TimeZone::utc()); }
  void TearDown() override { TimeZone::setCurrent(std::nullopt); }
};

TEST_F(UploadItemBuilder, BuildsTheItemAndStateWithStoredBytesVerbatim) {
  const RecordText record;
  const auto outcome = VernaloUploadItemBuilder::build(record.text());
  ASSERT_NE(built(outcome), nullptr);
  const VernaloScreenRecordingUploadItem item{"rec-1",
                                              "win/1",
                                              "wireframe",
                                              1,
                                              record.snapshots,
                                              "2023-11-14T22:13:20.001+00:00",
                                              "2023-11-14T22:13:20.500+00:00"};
  EXPECT_EQ(built(outcome)->item, item);
  // The last number is the latest event time, 1700000000500, and not the state's own timestamp,
  // which is 1700000000000.
  const VernaloStoredState state{record.state, "host-1", 1700000000000, false, 1700000000500};
  EXPECT_EQ(built(outcome)->state, state);
}

TEST_F(UploadItemBuilder, DatesFollowTheDeviceTimeZone) {
  TimeZone::setCurrent(TimeZone("Asia/Kolkata"));
  const auto outcome = VernaloUploadItemBuilder::build(RecordText{}.text());
  ASSERT_NE(built(outcome), nullptr);
  // The same instant as 22:13:20.001 UTC, five and a half hours on, which also moves the date to
  // the next day.
  EXPECT_EQ(built(outcome)->item.startDate, "2023-11-15T03:43:20.001+05:30");
}

TEST_F(UploadItemBuilder, RefusesRecordsThatCannotBeSent) {
  struct Case {
    const char* why;
    std::string text;
  };
  // Cases built by `with` differ from a good record in one piece, so that piece must be the cause
  // of the refusal. The zero-byte case gives its length of 4, since a plain C string would end at
  // the zero. 9007199254740993 is 2^53 + 1, which a double rounds to 2^53, so the range check has
  // to see the integer. One bad event refuses the whole record rather than being left out.
  const std::vector<Case> cases{
      {"zero byte inside a string",
       with([](RecordText& r) { r.windowId = std::string("\"w\0\"", 4); })},
      {"trailing comma in the data",
       with([](RecordText& r) { r.snapshots = R"([{"type":2,"data":[1,],"timestamp":1}])"; })},
      {"trailing comma in the state",
       with([](RecordText& r) { r.state = R"({"sessionId":"s",})"; })},
      {"empty snapshot data", with([](RecordText& r) { r.snapshots = "[]"; })},
      {"snapshot data not an array", with([](RecordText& r) { r.snapshots = R"({"a":1})"; })},
      {"event not an object", with([](RecordText& r) { r.snapshots = "[1]"; })},
      {"timestamp true",
       with([](RecordText& r) { r.snapshots = R"([{"type":2,"timestamp":true}])"; })},
      {"timestamp a string",
       with([](RecordText& r) { r.snapshots = R"([{"type":2,"timestamp":"1"}])"; })},
      {"timestamp missing", with([](RecordText& r) { r.snapshots = R"([{"type":2}])"; })},
      {"timestamp null", with([](RecordText& r) { r.snapshots = R"([{"timestamp":null}])"; })},
      {"timestamp 1e30", with([](RecordText& r) { r.snapshots = R"([{"timestamp":1e30}])"; })},
      {"timestamp 2^63",
       with([](RecordText& r) { r.snapshots = R"([{"timestamp":9223372036854775808}])"; })},
      {"timestamp past 2^53 ms",
       with([](RecordText& r) { r.snapshots = R"([{"timestamp":9007199254740993}])"; })},
      {"timestamp of the smallest 64-bit value",
       with([](RecordText& r) { r.snapshots = R"([{"timestamp":-9223372036854775808}])"; })},
      {"one bad event among good ones",
       with([](RecordText& r) { r.snapshots = R"([{"timestamp":1},{"timestamp":false}])"; })},
      {"version true", with([](RecordText& r) { r.version = "true"; })},
      {"version a string", with([](RecordText& r) { r.version = R"("1")"; })},
      {"version 1e30", with([](RecordText& r) { r.version = "1e30"; })},
      {"version 2^63", with([](RecordText& r) { r.version = "9223372036854775808"; })},
      {"recording id missing",
       R"({"properties":{"$snapshot_data":[{"timestamp":1}],"$window_id":"w",)"
       R"("$sr_schema_version":1},"state":{"sessionId":"s"}})"},
      {"recording id a number", with([](RecordText& r) { r.sessionId = "12"; })},
      {"window id null", with([](RecordText& r) { r.windowId = "null"; })},
      {"state not an object", with([](RecordText& r) { r.state = R"("s")"; })},
      {"state without session id", with([](RecordText& r) { r.state = R"({"timestamp":1})"; })},
      {"state session id a number", with([](RecordText& r) { r.state = R"({"sessionId":1})"; })},
      {"state missing", with([](RecordText& r) { r.state = "0"; })},
      {"not JSON", "{\"properties\":"},
      {"no object", "[]"},
      {"empty", ""},
      {"properties not an object", R"({"properties":[],"state":{"sessionId":"s"}})"},
  };
  for (const auto& c : cases) {
    // A failed check does not end the loop, so one run names each case that goes wrong.
    EXPECT_TRUE(std::holds_alternative<VernaloUploadItemBuilder::Unreadable>(
        VernaloUploadItemBuilder::build(c.text)))
        << c.why;
  }
}

TEST_F(UploadItemBuilder, OptionalValuesNeverRefuseARecord) {
  struct Case {
    const char* why;
    std::string text;
    // The expected values of the three optional parts. An unusable mode or state timestamp reads
    // as absent, and an unusable inherited flag reads as false.
    std::optional<std::string> mode;
    std::optional<std::int64_t> stateTimestamp;
    bool inherited;
  };
  // The mode must match in letter case, and just a JSON true counts as inherited, not 1 or the
  // text "true". The state timestamp loses its fraction toward zero, so -2.9 gives -2.
  const std::vector<Case> cases{
      {"screenshot mode", with([](RecordText& r) { r.mode = R"(,"mode":"screenshot")"; }),
       "screenshot", 1700000000000, false},
      {"upper-case mode", with([](RecordText& r) { r.mode = R"(,"mode":"Wireframe")"; }),
       std::nullopt, 1700000000000, false},
      {"another word", with([](RecordText& r) { r.mode = R"(,"mode":"video")"; }), std::nullopt,
       1700000000000, false},
      {"mode a number", with([](RecordText& r) { r.mode = R"(,"mode":1)"; }), std::nullopt,
       1700000000000, false},
      {"no mode", with([](RecordText& r) { r.mode = ""; }), std::nullopt, 1700000000000, false},
      {"state timestamp true",
       with([](RecordText& r) { r.state = R"({"sessionId":"h","timestamp":true})"; }), "wireframe",
       std::nullopt, false},
      {"state timestamp 1e30",
       with([](RecordText& r) { r.state = R"({"sessionId":"h","timestamp":1e30})"; }), "wireframe",
       std::nullopt, false},
      {"state timestamp 2^63", with([](RecordText& r) {
         // 2^63 is one past the largest signed 64-bit value. In an event the same number refuses
         // the record; here it merely leaves the timestamp empty.
         r.state = R"({"sessionId":"h","timestamp":9223372036854775808})";
       }),
       "wireframe", std::nullopt, false},
      {"state timestamp fractional",
       with([](RecordText& r) { r.state = R"({"sessionId":"h","timestamp":-2.9})"; }), "wireframe",
       -2, false},
      {"state timestamp the largest 64-bit value", with([](RecordText& r) {
         // The state timestamp has the full 64-bit range, unlike event times, which end at 2^53.
         // The value must be read as an integer, because a double would round it up to 2^63.
         r.state = R"({"sessionId":"h","timestamp":9223372036854775807})";
       }),
       "wireframe", INT64_MAX, false},
      {"inherited true", with([](RecordText& r) { r.inherited = R"(,"sessionInherited":true)"; }),
       "wireframe", 1700000000000, true},
      {"inherited 1", with([](RecordText& r) { r.inherited = R"(,"sessionInherited":1)"; }),
       "wireframe", 1700000000000, false},
      {"inherited a string",
       with([](RecordText& r) { r.inherited = R"(,"sessionInherited":"true")"; }), "wireframe",
       1700000000000, false},
      {"inherited missing", with([](RecordText& r) { r.inherited = ""; }), "wireframe",
       1700000000000, false},
  };
  for (const auto& c : cases) {
    const auto outcome = VernaloUploadItemBuilder::build(c.text);
    // This one has to stop the test, as the lines below follow the pointer.
    ASSERT_NE(built(outcome), nullptr) << c.why;
    EXPECT_EQ(built(outcome)->item.mode, c.mode) << c.why;
    EXPECT_EQ(built(outcome)->state.timestampMs, c.stateTimestamp) << c.why;
    EXPECT_EQ(built(outcome)->state.sessionInherited, c.inherited) << c.why;
  }
}

TEST_F(UploadItemBuilder, NumbersAreTakenWithoutTheirFraction) {
  RecordText record;
  record.version = "1.0";
  // The fraction is cut toward zero before the times are compared: 5.9 becomes 5 and -1.5 becomes
  // -1. Rounding down would give -2 and a start date ending in .998.
  record.snapshots = R"([{"timestamp":5.9},{"timestamp":-1.5},{"timestamp":5}])";
  record.sessionId = R"("")";
  record.windowId = R"("")";
  record.state = R"({"sessionId":""})";
  const auto outcome = VernaloUploadItemBuilder::build(record.text());
  ASSERT_NE(built(outcome), nullptr);
  EXPECT_EQ(built(outcome)->item.version, 1);
  EXPECT_EQ(built(outcome)->item.id, "");
  EXPECT_EQ(built(outcome)->state.sessionId, "");
  EXPECT_EQ(built(outcome)->item.startDate, "1969-12-31T23:59:59.999+00:00");
  EXPECT_EQ(built(outcome)->item.endDate, "1970-01-01T00:00:00.005+00:00");
  EXPECT_EQ(built(outcome)->state.endDateMs, 5);
}

TEST_F(UploadItemBuilder, EventTimesAtTheEdgesOfTheExactRange) {
  RecordText record;
  // Exactly 2^53 on either side is still accepted, while the refusal cases show that one more is
  // not. The later time comes first again, so the two must be told apart by value.
  record.snapshots = R"([{"timestamp":9007199254740992},{"timestamp":-9007199254740992}])";
  const auto outcome = VernaloUploadItemBuilder::build(record.text());
  ASSERT_NE(built(outcome), nullptr);
  EXPECT_FALSE(built(outcome)->item.startDate.empty());
  // The year may grow beyond four digits; it is neither cut nor refused.
  EXPECT_EQ(built(outcome)->item.endDate, "287396-10-12T08:59:00.992+00:00");
  EXPECT_EQ(built(outcome)->state.endDateMs, 9007199254740992);
}

// The formatter the item dates go through takes any 64-bit time without overflow.
TEST_F(UploadItemBuilder, DatesOfAnyStoredTimeFormatWithoutOverflow) {
  using F = DateFormatterEx;
  // Times before 1970 need division that rounds down: -1 is second -1 plus 999 ms. Plain C++
  // division would give second 0 and a remainder of -1.
  EXPECT_EQ(F::iso8601StringWithMilliSecondsAndNumericOffset(-1), "1969-12-31T23:59:59.999+00:00");
  // Likewise -1001 is second -2 plus 999 ms, hence 58.999.
  EXPECT_EQ(F::iso8601StringWithMilliSecondsAndNumericOffset(-1001),
            "1969-12-31T23:59:58.999+00:00");
  EXPECT_EQ(F::iso8601StringWithMilliSecondsAndNumericOffset(1700000000001),
            "2023-11-14T22:13:20.001+00:00");
  // A signed 64-bit count of nanoseconds since 1970 ends in the year 2262, so the formatter has to
  // work from milliseconds.
  EXPECT_EQ(F::iso8601StringWithMilliSecondsAndNumericOffset(253402300800000),
            "10000-01-01T00:00:00.000+00:00");     // past the years a nanosecond clock holds
  TimeZone::setCurrent(TimeZone("Asia/Kolkata"));  // a zone change shows at the next call
  // The offset moves the time across midnight into 1970 while the milliseconds stay 999.
  EXPECT_EQ(F::iso8601StringWithMilliSecondsAndNumericOffset(-1), "1970-01-01T05:29:59.999+05:30");
  TimeZone::setCurrent(TimeZone::utc());
  EXPECT_EQ(F::iso8601StringWithMilliSecondsAndNumericOffset(INT64_MAX), "");
  EXPECT_EQ(F::iso8601StringWithMilliSecondsAndNumericOffset(INT64_MIN), "");
}

TEST_F(UploadItemBuilder, OneEventGivesEqualDates) {
  RecordText record;
  record.snapshots = R"([{"timestamp":1700000000123}])";
  const auto outcome = VernaloUploadItemBuilder::build(record.text());
  ASSERT_NE(built(outcome), nullptr);
  // A single event is both the earliest and the latest, so one time feeds both dates.
  EXPECT_EQ(built(outcome)->item.startDate, built(outcome)->item.endDate);
  EXPECT_EQ(built(outcome)->state.endDateMs, 1700000000123);
}

TEST_F(UploadItemBuilder, TheFirstOfDuplicateKeysCountsEverywhere) {
  struct Case {
    const char* why;
    std::string text;
    std::string recordingId;
    std::string data;
    std::string stateBytes;
    std::int64_t endDateMs;
  };
  // The second copy of a key goes in through a piece that follows the original: `extra` after the
  // state, `mode` after the recording id and the data. Many JSON parsers keep the last copy
  // instead. If the slicer and the time reader chose different copies, an item could carry the
  // data of one and the dates of the other.
  const std::vector<Case> cases{
      {"state twice", with([](RecordText& r) { r.extra = R"(,"state":{"sessionId":"other"})"; }),
       "rec-1", RecordText{}.snapshots, RecordText{}.state, 1700000000500},
      {"recording id twice", with([](RecordText& r) { r.mode = R"(,"$session_id":"rec-2")"; }),
       "rec-1", RecordText{}.snapshots, RecordText{}.state, 1700000000500},
      {"snapshot data twice",
       with([](RecordText& r) { r.mode = R"(,"$snapshot_data":[{"timestamp":9}])"; }), "rec-1",
       RecordText{}.snapshots, RecordText{}.state, 1700000000500},
      {"timestamp twice in an event",
       with([](RecordText& r) { r.snapshots = R"([{"timestamp":7,"timestamp":8}])"; }), "rec-1",
       R"([{"timestamp":7,"timestamp":8}])", RecordText{}.state, 7},
  };
  for (const auto& c : cases) {
    const auto outcome = VernaloUploadItemBuilder::build(c.text);
    ASSERT_NE(built(outcome), nullptr) << c.why;
    EXPECT_EQ(built(outcome)->item.id, c.recordingId) << c.why;
    // Choosing the first copy does not tidy the stored text: the event with two timestamps is sent
    // with both, though just 7 counts for the dates.
    EXPECT_EQ(built(outcome)->item.data, c.data) << c.why;
    EXPECT_EQ(built(outcome)->state.bytes, c.stateBytes) << c.why;
    EXPECT_EQ(built(outcome)->state.sessionId, "host-1") << c.why;
    EXPECT_EQ(built(outcome)->state.endDateMs, c.endDateMs) << c.why;
  }
}

TEST_F(UploadItemBuilder, ReadsEscapedKeysAndAByteOrderMark) {
  const RecordText record;
  std::string escaped = record.text();
  // The quotes are part of the search, so the seven characters are the whole key. The raw literal
  // keeps the backslash sequence as written, and it decodes to the letter s.
  escaped.replace(escaped.find(R"("state")"), 7, R"("\u0073tate")");
  // The mark and the space move the data by 4 bytes, and the longer key moves the state by 5 more.
  // Slices must therefore use positions in the text as given, not in a decoded or stripped copy.
  const auto outcome = VernaloUploadItemBuilder::build("\xEF\xBB\xBF " + escaped);
  ASSERT_NE(built(outcome), nullptr);
  EXPECT_EQ(built(outcome)->state.bytes, record.state);
  EXPECT_EQ(built(outcome)->item.data, record.snapshots);
}

TEST_F(UploadItemBuilder, PropertiesAndDeclaredMode) {
  const auto properties = VernaloUploadItemBuilder::properties(RecordText{}.text());
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ(VernaloUploadItemBuilder::mode(*properties), VernaloScreenRecordingMode::wireframe);
  EXPECT_EQ((*properties)["$session_id"], "rec-1");

  RecordText noMode;
  noMode.mode = R"(,"mode":"Screenshot")";
  // A spelling with a capital is no mode, yet the properties themselves are still returned.
  EXPECT_EQ(VernaloUploadItemBuilder::mode(*VernaloUploadItemBuilder::properties(noMode.text())),
            std::nullopt);
  // The first checks only: a record without a state still has properties.
  EXPECT_TRUE(
      VernaloUploadItemBuilder::properties(R"({"properties":{"mode":"screenshot"}})").has_value());
  // The first copy counts here too, in agreement with build.
  EXPECT_EQ(VernaloUploadItemBuilder::properties(R"({"properties":{"n":1},"properties":{"n":2}})"),
            json::Json({{"n", 1}}));
  // A first copy of the wrong kind is final: the reader does not go on to a usable second one.
  EXPECT_FALSE(
      VernaloUploadItemBuilder::properties(R"({"properties":1,"properties":{"n":2}})").has_value());
  EXPECT_FALSE(VernaloUploadItemBuilder::properties(R"({"properties":[]})").has_value());
  // The parse is strict about the whole value, even inside a property nobody asks for.
  EXPECT_FALSE(VernaloUploadItemBuilder::properties(R"({"properties":{"a":[1,]}})").has_value());
  // The JSON takes 17 bytes, so a length of 18 takes in the zero byte after it. A reader that
  // stopped at the zero would wrongly accept the text.
  EXPECT_FALSE(
      VernaloUploadItemBuilder::properties(std::string("{\"properties\":{}}\0", 18)).has_value());
}

TEST_F(UploadItemBuilder, TheDeclaredModeIsReadWithoutAParseAsBuildReadsIt) {
  using Mode = VernaloScreenRecordingMode;
  RecordText wrongCase;
  wrongCase.mode = R"(,"mode":"Screenshot")";
  RecordText noMode;
  noMode.mode.clear();
  // These cases hold the scan to what a full parse would find. A mode counts just as a direct
  // member of the first properties object, so one in a nested object, in an array or at the top
  // level is passed over. Escapes must be decoded in both key and value, and the first of two
  // copies wins, even when the first properties value is a number.
  const std::vector<std::pair<std::string, std::optional<Mode>>> cases{
      {RecordText{}.text(), Mode::wireframe},
      {wrongCase.text(), std::nullopt},
      {noMode.text(), std::nullopt},
      {"\xEF\xBB\xBF" + RecordText{}.text(), Mode::wireframe},
      {R"({"properties":{"mode":"screenshot"}})", Mode::screenshot},
      {R"( { "properties" : { "n" : [1, {"mode":"wireframe"}], "mode" : "screenshot" } } )",
       Mode::screenshot},
      {R"({"properties":{"mode":"screenshot","mode":"wireframe"}})", Mode::screenshot},
      {R"({"properties":{"mode":"wireframe"},"properties":{"mode":"screenshot"}})",
       Mode::wireframe},
      {R"({"properties":1,"properties":{"mode":"screenshot"}})", std::nullopt},
      {R"({"properties":{"mode":"screen\u0073hot"}})", Mode::screenshot},
      {R"({"properties":{"m\u006fde":"wireframe"}})", Mode::wireframe},
      {R"({"properties":{"mode":5}})", std::nullopt},
      {R"({"properties":{"mode":""}})", std::nullopt},
      {R"({"properties":{"nested":{"mode":"screenshot"}}})", std::nullopt},
      {R"({"mode":"screenshot","properties":{}})", std::nullopt},
      {R"({"properties":[{"mode":"screenshot"}]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [data, expected] : cases) {
    EXPECT_EQ(VernaloUploadItemBuilder::declaredMode(data), expected) << data;
    // The same answer as the item a build makes of the record, where the record builds.
    const auto outcome = VernaloUploadItemBuilder::build(data);
    // The short literals lack ids, data and state, so build refuses them and this comparison is
    // skipped. The cases made from RecordText are the ones compared.
    if (const auto* made = built(outcome)) {
      EXPECT_EQ(made->item.mode,
                expected ? std::optional<std::string>(label(*expected)) : std::nullopt)
          << data;
    }
  }
}

TEST_F(UploadItemBuilder, ReadersTellKindsApart) {
  // 1e19 is above the largest signed 64-bit value, about 9.22e18, while "u" is exactly that value.
  // "t" and "z" check that true is not read as 1, nor 0 as false.
  const auto object = json::parse(
      R"({"s":"x","t":true,"n":1.9,"neg":-1.9,"big":1e19,"u":9223372036854775807,"z":0})");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(VernaloUploadItemBuilder::string(*object, "s"), "x");
  EXPECT_EQ(VernaloUploadItemBuilder::string(*object, "t"), std::nullopt);
  EXPECT_EQ(VernaloUploadItemBuilder::integer(*object, "n"), 1);
  EXPECT_EQ(VernaloUploadItemBuilder::integer(*object, "neg"), -1);
  EXPECT_EQ(VernaloUploadItemBuilder::integer(*object, "big"), std::nullopt);
  EXPECT_EQ(VernaloUploadItemBuilder::integer(*object, "u"), INT64_MAX);
  EXPECT_EQ(VernaloUploadItemBuilder::integer(*object, "t"), std::nullopt);
  EXPECT_EQ(VernaloUploadItemBuilder::integer(*object, "missing"), std::nullopt);
  EXPECT_EQ(VernaloUploadItemBuilder::boolean(*object, "t"), true);
  EXPECT_EQ(VernaloUploadItemBuilder::boolean(*object, "z"), std::nullopt);
  // Looking up a key in something that is not an object gives no value rather than an error.
  EXPECT_EQ(VernaloUploadItemBuilder::string(json::Json::array(), "s"), std::nullopt);
}

// A record serialized as the store writes it (the capture side's record JSON) builds, and a shots
// body made from it parses back with its data and state equal to the stored values.
TEST_F(UploadItemBuilder, ARecordAsTheStoreWritesItGoesIntoABodyUnchanged) {
  VernaloScreenRecordingEnvelope envelope;
  envelope.windowId = "0190a000-0000-7000-8000-000000000001";
  envelope.mode = "screenshot";
  // The quote in the text needs escaping and the slash may be escaped or not, so encoding this
  // event a second time could change its bytes. It is also the later event, listed first, as in
  // the standard record.
  envelope.events.push_back({4, json::Json{{"width", 390}, {"href", "a/b\"c"}}, 1700000000002});
  // A payload of 4000 characters stands for an embedded image and shows that a long string is
  // carried through whole.
  envelope.events.push_back(
      {2, json::Json{{"base64", "data:image/jpeg;base64," + std::string(4000, 'A')}},
       1700000000001});
  const json::Json state{{"sessionId", "host-1"}, {"timestamp", 1700000000000}};
  // The record comes from the capture side's own code rather than from RecordText, so a change of
  // key names or layout on one side alone makes this test fail.
  const auto record = json::encode(
      envelope.recordJSON(VernaloScreenRecordingRecordStamp{"0190a000-rec"}, state, false));
  ASSERT_TRUE(record.has_value());

  const auto outcome = VernaloUploadItemBuilder::build(*record);
  ASSERT_NE(built(outcome), nullptr);
  // Both names refer into the outcome, which has to stay alive until the last check.
  const auto& [item, stored] = *built(outcome);
  EXPECT_EQ(item.id, "0190a000-rec");
  EXPECT_EQ(item.mode, "screenshot");
  EXPECT_EQ(item.version, 1);
  EXPECT_EQ(item.startDate, "2023-11-14T22:13:20.001+00:00");
  EXPECT_EQ(item.endDate, "2023-11-14T22:13:20.002+00:00");
  EXPECT_EQ(stored.endDateMs, 1700000000002);

  std::string body;
  const std::vector<VernaloScreenRecordingUploadItem> items{item};
  VernaloShotsRequestBody::write(items, stored.bytes, body);
  const auto parsed = json::parse(body);
  ASSERT_TRUE(parsed.has_value());
  const auto written = json::parse(*record);
  // Comparing parsed values shows that the body is valid JSON with the right content, whatever its
  // spacing.
  EXPECT_EQ((*parsed)["screenRecordings"][0]["data"], (*written)["properties"]["$snapshot_data"]);
  EXPECT_EQ((*parsed)["state"], state);
  // Equal values would also pass if the data had been encoded again. Finding the exact text in the
  // body shows that the bytes were copied.
  EXPECT_NE(body.find(item.data), std::string::npos);
}

}  // namespace
}  // namespace vernalo
