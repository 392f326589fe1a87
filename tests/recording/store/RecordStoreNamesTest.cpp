// Names of the record store's tree, the stored state functions and the trailing-comma test.
#include <gtest/gtest.h>

#include "recording/store/VernaloRecordStoreNames.hpp"
#include "recording/store/VernaloRecordStoreRegistry.hpp"
#include "recording/store/VernaloStoredState.hpp"

namespace vernalo {
namespace {

using namespace recordstore;

// Checks how buffer and record names are parsed, built and ordered, how a registry mints ids, and
// how stored JSON text is judged and rewritten. The tables pair an input with its expected result,
// where std::nullopt stands for a refusal. The two constants are a well-formed generation and
// lane, from which the buffer-name cases are built. Tests share nothing mutable: those that need a
// registry build their own.
constexpr const char* kGeneration = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
constexpr const char* kLane = "0123456789abcdef";

TEST(RecordStoreNames, BufferNamesParseOnlyWithAValidLaneAndGeneration) {
  const std::string good = std::string(kLane) + "_" + kGeneration;
  struct Case {
    std::string name;
    // The lane inside is optional too: a bare generation parses with no lane, while a bare lane is
    // refused outright.
    std::optional<BufferName> parsed;
  };
  const std::vector<Case> cases{
      {good, BufferName{kLane, kGeneration}},
      {kGeneration, BufferName{std::nullopt, kGeneration}},
      {"0123456789ABCDEF_" + std::string(kGeneration), std::nullopt},  // upper-case hex
      {"0123456789abcde_" + std::string(kGeneration), std::nullopt},   // 15 characters
      {std::string(kLane) + "_0190a1b2-c3d4-4e5f-8a6b-7c8d9e0f1a2b", std::nullopt},  // version 4
      {std::string(kLane) + "_0190a1b2-c3d4-7e5f-ca6b-7c8d9e0f1a2b", std::nullopt},  // variant c
      {kLane, std::nullopt},
      {"two_words", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBufferName(c.name), c.parsed) << c.name;
}

TEST(RecordStoreNames, RecordNamesSplitAtTheLastUnderscore) {
  struct Case {
    std::string name;
    std::optional<std::pair<std::string, std::string>> parsed;
    // Kept apart from parsed because splitting ignores the extension: "abc_123.txt" still splits
    // into "abc" and "123", yet is no record.
    bool isRecord;
  };
  const std::vector<Case> cases{
      {"abc_123.json", std::pair<std::string, std::string>{"abc", "123"}, true},
      {"a_b_c.json", std::pair<std::string, std::string>{"a_b", "c"}, true},
      {".json", std::nullopt, false},
      {"_x.json", std::nullopt, false},
      {"x_.json", std::nullopt, false},
      {"x.json", std::nullopt, false},
      {"abc_123.txt", std::pair<std::string, std::string>{"abc", "123"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseName(c.name), c.parsed) << c.name;
    EXPECT_EQ(isRecordName(c.name), c.isRecord) << c.name;
  }
  // A queue record name must stay a single path component. "a/b_c.json" has the underscore and
  // extension of a record, so the slash alone has to rule it out.
  EXPECT_FALSE(isQueueRecordName(".."));
  EXPECT_FALSE(isQueueRecordName("a/b_c.json"));
}

TEST(RecordStoreNames, QueueFileNamesRefuseUnusableRecordingIds) {
  EXPECT_EQ(queueFileName("rec", "u7"), "rec_u7.json");
  EXPECT_EQ(queueFileName(" rec", "u7"), " rec_u7.json");  // untrimmed
  // An underscore in the id is refused, as is a slash or an id of nothing but whitespace.
  for (const char* id : {"", "   ", "\n\t", "a_b", "a/b"}) {
    EXPECT_EQ(queueFileName(id, "u7"), std::nullopt) << id;
  }
}

TEST(RecordStoreNames, CaptureOrderSortsByUuidThenName) {
  // The part after the underscore decides first, so 0001 precedes 0002 although "b" follows "a";
  // the full name only breaks ties.
  EXPECT_LT(captureOrderKey("b_0001.json"), captureOrderKey("a_0002.json"));
  EXPECT_LT(captureOrderKey("a_0001.json"), captureOrderKey("b_0001.json"));
  // A name that does not split stands in for its own uuid. The key holds a zero byte between the
  // halves, so it must be built as a std::string, not read as a C string.
  EXPECT_EQ(captureOrderKey("plain"), std::string("plain") + '\0' + "plain");
}

TEST(RecordStoreNames, PrivatePrefixedPathsShareOneTree) {
  EXPECT_EQ(normalizedPath("/private/var/x/screenrecording/"), "/var/x/screenrecording");
  EXPECT_EQ(normalizedPath("/var/x/./screenrecording"), "/var/x/screenrecording");
  VernaloUUIDv7 ids;
  VernaloRecordStoreRegistry registry(ids);
  // Both spellings must reach the same state memory, or two stores over one folder would each keep
  // their own.
  EXPECT_EQ(registry.stateMemory("/private/var/a/screenrecording"),
            registry.stateMemory("/var/a/screenrecording"));
  EXPECT_NE(registry.stateMemory("/var/a/screenrecording"),
            registry.stateMemory("/var/b/screenrecording"));
}

TEST(RecordStoreNames, GenerationsIncreaseWhenTheClockStandsStillOrStepsBack) {
  VernaloUUIDv7 ids;
  std::int64_t now = 1'700'000'000'000;
  // The clock is captured by reference, so changing now below moves the registry's time.
  VernaloRecordStoreRegistry registry(ids, [&now] { return now; });
  const auto first = registry.mintGenerationId();
  const auto second = registry.mintGenerationId();
  now -= 5000;
  const auto third = registry.mintGenerationId();
  const auto timeOf = [](const std::string& id) {
    // Joins the first 12 hex digits, skipping the hyphen at index 8: the 48-bit millisecond
    // timestamp of a version 7 UUID.
    return std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  };
  EXPECT_EQ(timeOf(second), timeOf(first) + 1);
  // The clock is now 5000 ms behind, yet the id continues from the last one minted, not from the
  // clock.
  EXPECT_EQ(timeOf(third), timeOf(second) + 1);
  EXPECT_LT(first, second);
  for (const auto& id : {first, second, third}) {
    EXPECT_TRUE(isGenerationId(id)) << id;
    EXPECT_TRUE(registry.isGenerationOfThisProcess(id));
  }
  // Well formed is not enough: this id was not minted by this registry.
  EXPECT_FALSE(registry.isGenerationOfThisProcess(kGeneration));
}

TEST(StoredState, FullStatesHoldSomethingBesidesTheSessionId) {
  EXPECT_EQ(fullState(std::nullopt), std::nullopt);
  for (const char* partial : {"{}", R"({"sessionId":"s"})", "[1]", "not json", "3"}) {
    EXPECT_EQ(fullState(std::string(partial)), std::nullopt) << partial;
  }
  const std::string full = R"({"sessionId":"s","timestamp":1})";
  // A full state comes back as the same text, not re-encoded.
  EXPECT_EQ(fullState(full), full);
}

TEST(StoredState, StoredStateSetsTheHostSessionId) {
  EXPECT_EQ(storedState(std::nullopt, "s"), (json::Json{{"sessionId", "s"}}));
  EXPECT_EQ(storedState(std::string("[1]"), "s"), (json::Json{{"sessionId", "s"}}));
  const auto state = storedState(std::string(R"({"sessionId":"t","battery":5})"), "s");
  // The given id replaces the "t" already stored, while other fields stay.
  EXPECT_EQ(state["sessionId"], "s");
  EXPECT_EQ(state["battery"], 5);
}

TEST(StoredState, FillIfUnresolvedResolvesOnlyInheritedRecordsWithAStateObject) {
  const std::string unresolved = R"({"state":{"sessionId":""},"sessionInherited":true,"x":1})";
  const auto filled = fillIfUnresolved(unresolved, "host");
  ASSERT_TRUE(filled);
  const auto object = *json::parse(*filled);
  EXPECT_EQ(object["state"]["sessionId"], "host");
  // Clearing the flag marks the record as resolved, so a second fill would leave it alone.
  EXPECT_EQ(object["sessionInherited"], false);
  EXPECT_EQ(object["x"], 1);
  EXPECT_EQ(stateSessionId(*filled), "host");
  for (const char* record :
       {R"({"state":{},"sessionInherited":false})", R"({"state":{}})",
        R"({"sessionInherited":true})", R"({"state":"s","sessionInherited":true})", "[]"}) {
    EXPECT_EQ(fillIfUnresolved(record, "host"), std::nullopt) << record;
  }
  // Without a host id there is nothing to fill in, even for a record that otherwise qualifies.
  EXPECT_EQ(fillIfUnresolved(unresolved, ""), std::nullopt);
  EXPECT_EQ(stateSessionId(R"({"state":{"sessionId":5}})"), std::nullopt);
}

TEST(StoredState, TrailingCommasOutsideStringsAreRefused) {
  struct Case {
    std::string bytes;
    // True is what the call returns for bytes it lets through. That is no proof of valid JSON:
    // empty text and an unterminated string pass here, and the record reader below refuses empty
    // text itself. In the escaped-quote case the string is still open at ",]", so that comma does
    // not count.
    bool passes;
  };
  const std::vector<Case> cases{
      {R"({"a":[1,2,]})", false},
      {"{\"a\":1,\n}", false},
      {"{\"a\":1, \t\r\n}", false},
      {R"({"a":"x,]"})", true},
      {R"({"a":"\",]"})", true},
      {R"({"a":[1,2]})", true},
      {"", true},
      {R"({"a":"unterminated,])", true},
      {"{\"a\":1,\v}", true},  // a vertical tab is significant
  };
  for (const auto& c : cases) EXPECT_EQ(refusesTrailingComma(c.bytes), c.passes) << c.bytes;
}

TEST(StoredState, TheRecordReaderRefusesZeroBytesNonObjectsAndTrailingCommas) {
  EXPECT_TRUE(readRecordObject(R"({"a":1})"));
  // The explicit length of 10 carries the text past its zero byte; without it the string would end
  // after x and be refused as cut-off JSON instead.
  for (const std::string& bytes : {std::string("{\"a\":\"x\0\"}", 10), std::string("[1]"),
                                   std::string("{"), std::string(R"({"a":[1,]})"), std::string()}) {
    EXPECT_FALSE(readRecordObject(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace vernalo
