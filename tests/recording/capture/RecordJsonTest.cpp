/*
 * Builds envelopes by hand, turns them into records with recordJSON, and checks the text that
 * json::encode makes of them. The first test parses that text back and compares it key by key with
 * the envelope, the stamp and the state it came from. The second looks at the raw text, for
 * choices that parsing would hide. The last feeds in values that JSON cannot carry and expects an
 * error that names where they sit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "recording/capture/VernaloScreenRecordingEnvelope.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo {
namespace {

using Kind = VernaloScreenRecordingEnvelopeKind;

constexpr const char* kWindowId = "019b7677-6c00-7abc-8def-0123456789ab";

// Collects an object's member names into a set, so that a comparison ignores their order yet fails
// on an extra key as well as on a missing one.
std::set<std::string> keys(const json::Json& object) {
  std::set<std::string> out;
  for (const auto& item : object.items()) out.insert(item.key());
  return out;
}

// Fills an envelope with the fixed window id and the mode "screenshot"; a test that needs another
// mode sets it afterwards. Without an override the record takes its session id from the stamp.
VernaloScreenRecordingEnvelope envelopeOf(Kind kind,
                                          std::vector<VernaloScreenRecordingEvent> events,
                                          std::optional<std::string> override = std::nullopt) {
  VernaloScreenRecordingEnvelope envelope;
  envelope.windowId = kWindowId;
  envelope.events = std::move(events);
  envelope.kind = kind;
  envelope.mode = "screenshot";
  envelope.screenRecordingSessionIdOverride = std::move(override);
  return envelope;
}

struct RecordCase {
  std::string name;
  VernaloScreenRecordingEnvelope envelope;
  json::Json state;
  bool sessionInherited;
  std::string sessionId;                // expected "$session_id"
  std::optional<std::int64_t> capture;  // expected captureTimestampMs; none: the wall clock
};

// Sends a table of envelopes through recordJSON, encode and parse, so the checks see what a reader
// of the text gets rather than the object in memory.
TEST(RecordJson, RecordsHoldExactlyTheirKeys) {
  // The clock stands still at 1'767'225'600'123.9 ms, so the empty envelope's capture time can be
  // compared exactly: it must be 1'767'225'600'123, not rounded up to 124.
  testing::ScopedManualClock clock;
  // A wall time with a fraction of a millisecond: the capture time of an empty envelope truncates.
  clock->setNow(
      std::chrono::system_clock::time_point(std::chrono::microseconds(1'767'225'600'123'900)));

  const VernaloScreenRecordingEvent meta{
      4, {{"width", 390}, {"height", 844}, {"href", "Home"}}, 500};
  const VernaloScreenRecordingEvent full{
      2,
      {{"initialOffset", {{"top", 0}, {"left", 0}}},
       {"wireframes",
        {{{"id", 1}, {"type", "screenshot"}, {"base64", "data:image/jpeg;base64,/9j/+A=="}}}}},
      500};
  const VernaloScreenRecordingEvent frustration{
      5, {{"tag", "frustration"}, {"payload", {{"kind", "rage_tap"}}}}, 900};
  // Both are touch events; the table lists them as 700, 1200, 700, so taking either the first or
  // the last time would give 700 instead of the expected 1200.
  const VernaloScreenRecordingEvent early{3, {{"source", 3}, {"id", 0}, {"x", 1}, {"y", 2}}, 700};
  const VernaloScreenRecordingEvent late{3, {{"source", 3}, {"id", 0}, {"x", 1}, {"y", 9}}, 1200};
  auto wireframeMode = envelopeOf(Kind::frame, {full});
  wireframeMode.mode = "wireframe";

  const std::vector<RecordCase> cases{
      {"a frame carries the stamp's id",
       envelopeOf(Kind::frame, {meta, full}),
       {{"appVersion", "1.2"}, {"battery", {{"level", 0.5}}}},
       true,
       "rec-stamp",
       500},
      {"an override (frustration) wins over the stamp",
       envelopeOf(Kind::frustration, {frustration}, "rec-override"), json::Json::object(), false,
       "rec-override", 900},
      {"the capture time is the largest event time, not the last",
       envelopeOf(Kind::touch, {early, late, early}), json::Json::object(), false, "rec-stamp",
       1200},
      {"an envelope without events: no data, the wall clock's time", envelopeOf(Kind::frame, {}),
       json::Json::object(), true, "rec-stamp", std::nullopt},
      {"the mode is the envelope's", wireframeMode, json::Json::object(), true, "rec-stamp", 500},
  };
  const VernaloScreenRecordingRecordStamp stamp{"rec-stamp"};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const json::Json record = test.envelope.recordJSON(stamp, test.state, test.sessionInherited);
    const auto text = json::encode(record);
    // Has to stop the test on failure, because the next steps dereference the result.
    ASSERT_TRUE(text) << text.error().describe();
    const auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed) << parsed.error().describe();

    EXPECT_EQ(keys(*parsed),
              (std::set<std::string>{"event", "properties", "state", "sessionInherited"}));
    EXPECT_EQ((*parsed)["event"], "$snapshot");
    EXPECT_EQ((*parsed)["state"], test.state);
    // The type is asserted before the value is read, so a 0 or 1 in place of a boolean fails here.
    ASSERT_TRUE((*parsed)["sessionInherited"].is_boolean());
    EXPECT_EQ((*parsed)["sessionInherited"].get<bool>(), test.sessionInherited);

    const auto& properties = (*parsed)["properties"];
    EXPECT_EQ(keys(properties),
              (std::set<std::string>{"$snapshot_source", "$snapshot_data", "$session_id",
                                     "$window_id", "mode", "$sr_schema_version"}));
    EXPECT_EQ(properties["$snapshot_source"], "mobile");
    EXPECT_EQ(properties["$session_id"], test.sessionId);
    EXPECT_EQ(properties["$window_id"], kWindowId);
    EXPECT_EQ(properties["mode"], test.envelope.mode);
    // A version written as 1.0 would parse as a floating-point number and fail, although it
    // compares equal to 1.
    ASSERT_TRUE(properties["$sr_schema_version"].is_number_integer());
    EXPECT_EQ(properties["$sr_schema_version"].get<std::int64_t>(), 1);

    const auto& data = properties["$snapshot_data"];
    ASSERT_TRUE(data.is_array());
    // The sizes must agree before the loop indexes both lists. For the envelope without events
    // this demands an array of length 0, not a missing or null member, and the loop body does not
    // run.
    ASSERT_EQ(data.size(), test.envelope.events.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      EXPECT_EQ(keys(data[i]), (std::set<std::string>{"type", "data", "timestamp"}));
      EXPECT_TRUE(data[i]["type"].is_number_integer());
      EXPECT_TRUE(data[i]["timestamp"].is_number_integer());
      EXPECT_EQ(data[i]["type"].get<std::int64_t>(), test.envelope.events[i].type);
      EXPECT_EQ(data[i]["data"], test.envelope.events[i].data);
      EXPECT_EQ(data[i]["timestamp"].get<std::int64_t>(), test.envelope.events[i].timestamp);
    }
    // A case without an expected time falls back to the manual clock's time, cut to whole
    // milliseconds.
    EXPECT_EQ(test.envelope.captureTimestampMs(), test.capture.value_or(1'767'225'600'123));
  }
}

TEST(RecordJson, WriterChoices) {
  const VernaloScreenRecordingEvent full{
      2,
      {{"wireframes", {{{"id", 3}, {"base64", "data:image/jpeg;base64,/9j/+A=="}}}}},
      1'767'225'600'123};
  const auto record =
      envelopeOf(Kind::frame, {full}).recordJSON({"rec"}, json::Json::object(), false);
  // The first search below ends in a closing brace, so it also requires the schema version to be
  // the last member of the properties.
  const auto text = json::encode(record);
  ASSERT_TRUE(text);
  // Integers as integers, "/" not escaped, false written rather than left out, compact.
  EXPECT_NE(text->find(R"("$sr_schema_version":1})"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("timestamp":1767225600123)"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("base64":"data:image/jpeg;base64,/9j/+A==")"), std::string::npos)
      << *text;
  EXPECT_NE(text->find(R"("sessionInherited":false)"), std::string::npos) << *text;
  // None of the strings in this record contains a space, so a space found here could come only
  // from the writer's formatting.
  EXPECT_EQ(text->find(' '), std::string::npos) << *text;
}

// Building the record accepts these values; it is encoding that refuses them, with a path that
// leads to the offending member.
TEST(RecordJson, UnwritableEventsAreRefusedNamingThePath) {
  struct Case {
    std::string name;
    json::Json data;
    std::string path;
  };
  // The last case is four bytes long and ends in 0xC3, which in UTF-8 opens a two-byte sequence
  // whose second byte never comes.
  const std::vector<Case> cases{
      {"a non-finite number",
       {{"x", std::numeric_limits<double>::infinity()}},
       "properties.$snapshot_data[1].data.x"},
      {"NaN",
       {{"payload", {{"at", std::numeric_limits<double>::quiet_NaN()}}}},
       "properties.$snapshot_data[1].data.payload.at"},
      {"invalid UTF-8",
       {{"href", std::string("Caf\xC3", 4)}},
       "properties.$snapshot_data[1].data.href"},
  };
  for (const auto& test : cases) {
    // A writable event goes first, so the path must carry the index 1 of the bad one; an index
    // that was always 0 would not pass.
    const auto envelope = envelopeOf(Kind::touch, {{3, {{"source", 3}}, 1}, {3, test.data, 2}});
    const auto text = json::encode(envelope.recordJSON({"rec"}, json::Json::object(), true));
    // Asserted because the next line reads the error, which exists only when encoding failed.
    ASSERT_FALSE(text) << test.name;
    EXPECT_EQ(text.error().path, test.path) << test.name;
  }
}

}  // namespace
}  // namespace vernalo
