/*
 * Checks the path of an event from request body to stored bytes and back: EventConverter makes a
 * record, encode turns it into JSON bytes, and decode or fromJson makes an equal record of them.
 * Writing and reading each have a direct way that skips the JSON tree, and the tests hold it to
 * the results of the tree, which serves as the reference. The tests that create records through
 * the converter use the fixture, whose manual clock makes the times exact; the reading and writing
 * tests fill records by hand or from literals. The rest covers the lane id and the session id
 * inside a body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "events/storage/BatchStorage.hpp"
#include "events/storage/LaneId.hpp"
#include "events/storage/StorageTestSupport.hpp"
#include "platform/foundation/Base64.hpp"

namespace vernalo::testing {
namespace {

// Record dates are seconds since 2001-01-01 UTC: 9131 days of 86400 s lie between the two dates,
// which gives 788918400.
constexpr double kStartSince2001 = 788918400.0;  // ManualClock's start, 2026-01-01T00:00:00Z

class BatchableEventTest : public StorageTest {};

TEST_F(BatchableEventTest, RecordCarriesEveryFileKeyAndReadsBackEqual) {
  // The extra half second shows the two precisions apart: the timestamp text is cut to 00:00:01Z,
  // while createdAt keeps the full 1.5 s.
  clock->advance(std::chrono::milliseconds(1500));
  const std::string body = bodyWith("SESSION-1");
  const auto event =
      EventConverter::createBatchableEvent(APIEndpoint::Event(), body, kLaneA, kDefaultMaxEventAge);

  const json::Json file = event.toJson();
  for (const char* key : {"id", "type", "requestId", "timestamp", "payload", "metadata"}) {
    EXPECT_TRUE(file.contains(key)) << key;
  }
  const auto& meta = file["metadata"];
  EXPECT_EQ(file["id"], event.id.uuidString());
  EXPECT_EQ(file["type"], "event");
  EXPECT_EQ(file["timestamp"], "2026-01-01T00:00:01Z");
  EXPECT_EQ(file["payload"], platform::Base64::encode(std::string_view(body)));
  EXPECT_DOUBLE_EQ(meta["createdAt"].get<double>(), kStartSince2001 + 1.5);
  // 259200 s is 72 hours, the span that kDefaultMaxEventAge must add to the creation time.
  EXPECT_DOUBLE_EQ(meta["expiresAt"].get<double>() - meta["createdAt"].get<double>(), 259200.0);
  // The size counts the raw body, not the longer Base64 text that stands in the file.
  EXPECT_EQ(meta["sizeInBytes"], static_cast<std::int64_t>(body.size()));
  EXPECT_EQ(meta["retryCount"], 0);
  EXPECT_EQ(meta["originalEndpoint"], "/sdk/events");
  EXPECT_EQ(meta["requiresToken"], true);
  EXPECT_EQ(meta["lane"], kLaneA);
  // The session id is not passed in; the converter takes it out of the body.
  EXPECT_EQ(meta["sessionId"], "SESSION-1");

  auto bytes = event.encode();
  ASSERT_TRUE(bytes);
  auto back = BatchableEvent::decode(*bytes);
  ASSERT_TRUE(back) << back.error().describe();
  EXPECT_EQ(*back, event);
}

TEST_F(BatchableEventTest, TimestampAndCreationTimeNameOneInstant) {
  using namespace std::chrono_literals;
  // Half a second into a second: a second reading, 0.7 s later, would fall in the next second.
  clock->setNow(platform::ManualClock::defaultStart() + 500ms);
  // The first reading gives 0.5 s and a second one would give 1.2 s, so a converter that read the
  // clock twice would give a timestamp and a createdAt from different seconds.
  platform::Clock::install(std::make_shared<TickingClock>(clock.get(), 700ms));
  const auto event =
      EventConverter::createBatchableEvent(APIEndpoint::Event(), "{}", kLaneA, kDefaultMaxEventAge);
  // The manual clock goes back in as soon as the record is made, as the ticking one is needed for
  // that single call.
  platform::Clock::install(clock.get());
  EXPECT_EQ(event.timestamp, "2026-01-01T00:00:00Z");
  EXPECT_DOUBLE_EQ(event.metadata.createdAt, kStartSince2001 + 0.5);
}

TEST_F(BatchableEventTest, FreshIdsAndUpperCaseRequestId) {
  const auto a = EventConverter::createBatchableEvent(APIEndpoint::Event(), bodyWith("S"), kLaneA,
                                                      kDefaultMaxEventAge);
  const auto b = EventConverter::createBatchableEvent(APIEndpoint::Event(), bodyWith("S"), kLaneA,
                                                      kDefaultMaxEventAge);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a.requestId, b.requestId);
  // The request id is drawn separately from the record's own id, so neither can stand in for the
  // other.
  EXPECT_NE(a.requestId, a.id.uuidString());
  ASSERT_EQ(a.requestId.size(), 36u);
  // uuidString writes upper case whatever the case parsed, so the two are equal only if the
  // request id was already in upper case.
  EXPECT_EQ(a.requestId, platform::Uuid::parse(a.requestId)->uuidString());
}

TEST_F(BatchableEventTest, BodylessAndStatelessRecordsWaitForASession) {
  // With no body there is nothing to take a session id from, and with no lane given the record
  // must stay without one.
  const auto noBody = EventConverter::createBatchableEvent(APIEndpoint::Location(), std::nullopt,
                                                           std::nullopt, kDefaultMaxEventAge);
  EXPECT_EQ(noBody.payload, "");
  EXPECT_EQ(noBody.metadata.sizeInBytes, 0);
  EXPECT_EQ(noBody.type, "location");
  EXPECT_EQ(noBody.toJson()["payload"], "");
  // The two unknowns are written differently: an unset lane leaves its key out, while the session
  // id is present as an empty string.
  EXPECT_FALSE(noBody.toJson()["metadata"].contains("lane"));
  EXPECT_EQ(noBody.toJson()["metadata"]["sessionId"], "");
  EXPECT_EQ(noBody.effectiveSessionId(), "");

  auto back = BatchableEvent::decode(*noBody.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->metadata.lane, std::nullopt);
  // The empty string must survive the round trip, because a file without the key reads back as
  // nullopt, which is another state.
  EXPECT_EQ(back->metadata.sessionId, std::optional<std::string>(""));
}

// The lane of a request without a stamp (the current lane) is chosen by the stage that queues it
// (StagesTest.AnUnstampedRequestIsQueuedUnderTheCurrentLane, VernaloKeptRequestsTest).
TEST_F(BatchableEventTest, TheRecordIsFiledUnderTheLaneGiven) {
  // The converter puts no default in place of a missing lane.
  EXPECT_EQ(EventConverter::createBatchableEvent(APIEndpoint::Event(), "{}", std::nullopt,
                                                 kDefaultMaxEventAge)
                .metadata.lane,
            std::nullopt);
  EXPECT_EQ(
      EventConverter::createBatchableEvent(APIEndpoint::Event(), "{}", kLaneA, kDefaultMaxEventAge)
          .metadata.lane,
      std::optional<std::string>(kLaneA));
}

// A refused age (zero or negative) leaves the one in force: no record is born expired.
TEST_F(BatchableEventTest, AgeLimitInForceAtCreationIsTaken) {
  // The queue reads the limits it is handed at each record's making.
  BatchingConfiguration batching;
  // The maker hands out an empty pointer because the test asks the queue only for its age limit.
  // The queue must see changes made to batching after its construction, since the loop updates the
  // limits later.
  BatchStorageRouter queue([] { return std::shared_ptr<BatchEventStorage>(); }, batching);
  BatchingConfiguration::ConnectivityLimits limits{0, 50, 32768, 60};
  // The order matters: 2 sets the limit first, then 0 and -1 must both leave it at 2 hours, so
  // each of the three rounds expects 7200 s.
  for (std::int64_t hours : {2, 0, -1}) {
    limits.maximumRequestAgeHours = hours;
    batching.updateFromConnectivitySettings(limits);
    const auto event = EventConverter::createBatchableEvent(APIEndpoint::Event(), "{}", kLaneA,
                                                            queue.maxEventAge());
    EXPECT_DOUBLE_EQ(event.metadata.expiresAt - event.metadata.createdAt, 2 * 3600.0) << hours;
  }
}

// The results are pinned as literals because a lane is saved as text in each record that has one:
// if the same endpoint and key began to give another id, records already stored would no longer
// match their lane.
TEST(LaneId, FirstSixteenHexOfSha256OfEndpointNewlineKey) {
  EXPECT_EQ(laneIdFor("https://api.example.com", "KEY-123"), "96b1662597b468db");
  EXPECT_EQ(laneIdFor("https://api.example.com", "KEY-124"), "7fef7627db0715f9");
  // Asked again, alternately and with the boundary moved (the answer a thread last gave is kept).
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(laneIdFor("https://api.example.com", "KEY-123"), "96b1662597b468db");
    // The repeat right after the same question can be answered from the kept result; the next line
    // changes only the key and must not get that result.
    EXPECT_EQ(laneIdFor("https://api.example.com", "KEY-123"), "96b1662597b468db");
    EXPECT_EQ(laneIdFor("https://api.example.com", "KEY-124"), "7fef7627db0715f9");
  }
  // Both pairs join to the same characters, ending in "comKEY-124", so only a separator between
  // endpoint and key tells them apart.
  EXPECT_NE(laneIdFor("https://api.example.comK", "EY-124"), "7fef7627db0715f9");
}

TEST(BatchableEventReading, FileFormRules) {
  // The accepted form is loose on purpose in four places: a lower-case id, an unknown key, a whole
  // number as a date, and no lane or session id. The payload "e30=" is Base64 for "{}", two bytes,
  // in line with sizeInBytes.
  const json::Json valid = json::parse(R"({
    "id": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "type": "event", "requestId": "R",
    "timestamp": "2026-01-01T00:00:00Z", "payload": "e30=", "extra": 1,
    "metadata": {"createdAt": 100, "expiresAt": 200.5, "sizeInBytes": 2, "retryCount": 0,
                 "originalEndpoint": "/sdk/events", "requiresToken": true}})")
                               .value();
  auto ok = BatchableEvent::fromJson(valid);
  ASSERT_TRUE(ok) << ok.error().describe();
  // The id is brought to upper case on reading.
  EXPECT_EQ(ok->id.uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(ok->payload, "{}");
  EXPECT_DOUBLE_EQ(ok->metadata.createdAt, 100.0);
  EXPECT_EQ(ok->metadata.lane, std::nullopt);
  EXPECT_EQ(ok->metadata.sessionId, std::nullopt);

  struct Case {
    const char* name;
    const char* pointer;
    json::Json value;  // null = remove the key
  };
  // Each row breaks one rule of the valid record. The row called "null type" puts an empty array
  // there, since a null value in this table means removal.
  const std::vector<Case> broken = {
      {"missing retryCount", "/metadata/retryCount", nullptr},
      {"missing metadata", "/metadata", nullptr},
      {"null type", "/type", json::Json::array()},
      {"numeric id", "/id", 5},
      {"id not a uuid", "/id", "not-a-uuid"},
      {"payload not base64", "/payload", "@@@"},
      {"size as text", "/metadata/sizeInBytes", "2"},
      {"fractional size", "/metadata/sizeInBytes", 2.5},
      {"token as number", "/metadata/requiresToken", 1},
      {"lane as number", "/metadata/lane", 7},
      {"date as text", "/metadata/createdAt", "2026"},
  };
  for (const auto& c : broken) {
    // A fresh copy for each row keeps one row's damage from causing the next row's refusal.
    json::Json copy = valid;
    const json::Json::json_pointer pointer(c.pointer);
    if (c.value.is_null()) {
      // For "/metadata/retryCount" this erases retryCount from the metadata object; for
      // "/metadata" the parent is the whole document.
      copy[pointer.parent_pointer()].erase(pointer.back());
    } else {
      copy[pointer] = c.value;
    }
    EXPECT_FALSE(BatchableEvent::fromJson(copy)) << c.name;
  }
}

// Records read in the layout the store writes are read without a JSON tree; whatever that reading
// accepts must be what the general parser reads from the same bytes, and whatever it declines is
// left to that parser. Checked over records of many shapes and over damaged copies of each.
TEST(BatchableEventReading, TheWrittenLayoutReadsAsTheGeneralParserReadsIt) {
  // The reference reading: bytes to tree, tree to record. A parse error is passed on unchanged so
  // that its text can be compared with decode's.
  const auto general = [](std::string_view bytes) -> json::Decoded<BatchableEvent> {
    auto parsed = json::parse(bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return BatchableEvent::fromJson(*parsed);
  };
  const auto record = [](std::string payload, double createdAt, std::int64_t size,
                         std::optional<std::string> lane, std::optional<std::string> session,
                         std::string type) {
    BatchableEvent event;
    event.id = platform::Uuid::random();
    event.type = std::move(type);
    event.requestId = platform::Uuid::randomString();
    event.timestamp = "2026-12-16T03:41:25Z";
    event.payload = std::move(payload);
    event.metadata.createdAt = createdAt;
    event.metadata.expiresAt = createdAt + 2592000.25;
    event.metadata.sizeInBytes = size;
    event.metadata.retryCount = 3;
    event.metadata.originalEndpoint = "/sdk/events";
    // Tying the flag to the size gives both values across the records: 0 is even and needs a
    // token, 57 is odd and does not.
    event.metadata.requiresToken = size % 2 == 0;
    event.metadata.lane = std::move(lane);
    event.metadata.sessionId = std::move(session);
    return event;
  };
  // The first four records need no escape. The fifth has quotes in its type and the sixth a tab in
  // its session id, so both are written with backslashes; the accented letter in the fifth payload
  // does not matter, because payloads are written as Base64.
  const std::vector<BatchableEvent> records = {
      record(R"({"name":"purchase","state":{"id":"S","sessionId":"X"}})", 787637285.123456, 57,
             "96b1662597b468db", "X", "event"),
      record("", -1.5e-300, 0, std::nullopt, std::nullopt, "event"),
      record("{}", 1e300, std::numeric_limits<std::int64_t>::max(), std::nullopt, "", "location"),
      record("[1,2]", 0.0, std::numeric_limits<std::int64_t>::min(), "", std::nullopt, "event"),
      record("{\"a\":\"\xc3\xa9\"}", 5.0, -7, "lane", "S", "type with \"quote\""),
      record("{\"a\":1}", 12.5, 9, "l\xc3\xa9ne", "tab\there",
             "ev\x7f"
             "ent"),
  };
  // A xorshift generator with a fixed seed repeats the same sequence of edits on each run, though
  // the random ids in the records differ. The seed must not be zero, as the generator would then
  // stay at zero.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  // The argument is used as a divisor, so it must be above zero.
  const auto next = [&state](std::size_t below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % below);
  };
  // Mostly bytes that mean something in JSON, plus a control byte and one outside ASCII, so that
  // edits often hit the structure. The literal is split before "az" because "a" is a hex digit and
  // would be read as part of the \x80 escape.
  constexpr std::string_view kBytes =
      "{}[]\",:.-+eE0159tfnul \\\x01\x80"
      "az";
  std::size_t readDirectly = 0;
  for (const BatchableEvent& event : records) {
    const std::string written = event.encode().value();
    // Every layout the store writes in plain ASCII is read directly, and reads back equal.
    const bool plain = std::all_of(written.begin(), written.end(), [](char c) {
      // Without the cast, a signed char of 0x80 or above would be negative and pass as ASCII.
      return static_cast<unsigned char>(c) < 0x80 && c != '\\';
    });
    if (plain) {
      const auto direct = BatchableEvent::readAsWritten(written);
      ASSERT_TRUE(direct) << written;
      EXPECT_EQ(*direct, event);
    }
    for (int round = 0; round < 400; ++round) {
      std::string bytes = written;
      // One to three edits are made. The check for empty keeps the next line from asking for a
      // position in a string of length zero.
      for (std::size_t edits = 1 + next(3); edits > 0 && !bytes.empty(); --edits) {
        const std::size_t at = next(bytes.size());
        // An edit overwrites one byte, erases one or two, or inserts one; erase stops by itself at
        // the end of the string.
        switch (next(3)) {
          case 0:
            bytes[at] = kBytes[next(kBytes.size())];
            break;
          case 1:
            bytes.erase(at, 1 + next(2));
            break;
          default:
            bytes.insert(at, 1, kBytes[next(kBytes.size())]);
        }
      }
      const auto direct = BatchableEvent::readAsWritten(bytes);
      const auto expected = general(bytes);
      const auto decoded = BatchableEvent::decode(bytes);
      // A refusal by the direct reading is no failure, as decode then relies on the general
      // parser; only what it accepts must match.
      if (direct) {
        ++readDirectly;
        ASSERT_TRUE(expected) << bytes;
        EXPECT_EQ(*direct, *expected) << bytes;
      }
      // decode must agree with the reference for every damaged copy, in success, in the record and
      // in the error text, so a caller cannot tell which way was taken.
      ASSERT_EQ(decoded.has_value(), expected.has_value()) << bytes;
      if (decoded) {
        EXPECT_EQ(*decoded, *expected) << bytes;
      } else {
        EXPECT_EQ(decoded.error().describe(), expected.error().describe()) << bytes;
      }
    }
  }
  // Damaged copies that still read (a digit changed, say) went through the direct reading too.
  EXPECT_GT(readDirectly, 0U);
}

// Records whose strings need no escape are written without a JSON tree, to exactly the bytes the
// tree gives; any other record is left to the tree.
TEST(BatchableEventWriting, TheDirectFormIsTheTreesBytes) {
  BatchableEvent base;
  base.id = platform::Uuid::random();
  base.type = "event";
  base.requestId = platform::Uuid::randomString();
  base.timestamp = "2026-12-16T03:41:25Z";
  base.payload = R"({"name":"purchase","state":{"id":"S","sessionId":"X"}})";
  base.metadata.createdAt = 787637285.123456;
  base.metadata.expiresAt = 790229285.123456;
  base.metadata.sizeInBytes = 57;
  base.metadata.originalEndpoint = "/sdk/events";
  base.metadata.requiresToken = true;
  struct Case {
    const char* what;
    std::function<void(BatchableEvent&)> change;
    // Whether encodeDirectly must give bytes; where false it must decline and leave the record to
    // the tree.
    bool direct;
  };
  // A row is direct unless a string other than the payload holds a quote, backslash, control
  // character or byte above 0x7f, or a date is not finite. The payload may hold any bytes, since
  // it is written as Base64.
  const std::vector<Case> cases = {
      {"as made", [](BatchableEvent&) {}, true},
      {"lane and session",
       [](BatchableEvent& e) {
         e.metadata.lane = "96b1662597b468db";
         e.metadata.sessionId = "X";
       },
       true},
      {"empty optionals",
       [](BatchableEvent& e) {
         // Empty is not the same as unset: the key must be written with an empty string, as the
         // tree does.
         e.metadata.lane = "";
         e.metadata.sessionId = "";
       },
       true},
      {"session only", [](BatchableEvent& e) { e.metadata.sessionId = "S-1"; }, true},
      {"no body, no token",
       [](BatchableEvent& e) {
         e.payload.clear();
         e.metadata.requiresToken = false;
       },
       true},
      {"binary body", [](BatchableEvent& e) { e.payload = std::string("\0\xff\\\"", 4); }, true},
      {"extreme counts",
       [](BatchableEvent& e) {
         e.metadata.sizeInBytes = std::numeric_limits<std::int64_t>::min();
         e.metadata.retryCount = std::numeric_limits<std::int64_t>::max();
       },
       true},
      {"whole and tiny dates",
       [](BatchableEvent& e) {
         e.metadata.createdAt = 5.0;
         // This rounds to the negative double nearest to zero; the next row takes the largest
         // finite magnitude, so both ends of number formatting are covered.
         e.metadata.expiresAt = -4.9e-324;
       },
       true},
      {"huge dates",
       [](BatchableEvent& e) {
         e.metadata.createdAt = -1.7976931348623157e308;
         e.metadata.expiresAt = 1e21;
       },
       true},
      {"DEL in the type",
       [](BatchableEvent& e) {
         // DEL is ASCII and needs no escape in JSON, unlike the control characters below 0x20. The
         // literal is split because the "e" after it would be read as a hex digit of the escape.
         e.type =
             "ev\x7f"
             "ent";
       },
       true},
      {"quote in the type", [](BatchableEvent& e) { e.type = "a\"b"; }, false},
      {"backslash in the endpoint", [](BatchableEvent& e) { e.metadata.originalEndpoint = "\\"; },
       false},
      {"control in the timestamp", [](BatchableEvent& e) { e.timestamp = "a\tb"; }, false},
      {"UTF-8 in the lane", [](BatchableEvent& e) { e.metadata.lane = "l\xc3\xa9ne"; }, false},
      {"invalid UTF-8 in the session", [](BatchableEvent& e) { e.metadata.sessionId = "\xff"; },
       false},
      {"endless date",
       [](BatchableEvent& e) { e.metadata.expiresAt = std::numeric_limits<double>::infinity(); },
       false},
  };
  for (const auto& c : cases) {
    BatchableEvent event = base;
    c.change(event);
    const auto tree = json::encode(event.toJson());
    const auto direct = event.encodeDirectly();
    EXPECT_EQ(direct.has_value(), c.direct) << c.what;
    if (direct) {
      ASSERT_TRUE(tree) << c.what;
      EXPECT_EQ(*direct, *tree) << c.what;
    }
    const auto encoded = event.encode();
    // An infinite date or invalid UTF-8 may have no JSON form at all, so encode is required only
    // to succeed or fail as the tree does.
    ASSERT_EQ(encoded.has_value(), tree.has_value()) << c.what;
    if (encoded) {
      EXPECT_EQ(*encoded, *tree) << c.what;
    }
  }
  // Dates of every magnitude are written with the tree's digits.
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  for (int i = 0; i < 2000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    double date = 0;
    // The 64 random bits are taken as a double as they are, which spreads the dates over all
    // exponents and both signs, where scaled random numbers would crowd into a few.
    std::memcpy(&date, &state, sizeof date);
    // Some bit patterns are infinities or NaN, which JSON numbers cannot express.
    if (!std::isfinite(date)) continue;
    BatchableEvent event = base;
    event.metadata.createdAt = date;
    // The shift leaves 44 bits, which a double holds exactly, so this date is a whole number and
    // tests that form beside the arbitrary one.
    event.metadata.expiresAt = static_cast<double>(static_cast<std::int64_t>(state >> 20));
    EXPECT_EQ(event.encodeDirectly(), json::encode(event.toJson()).value()) << date;
  }
}

TEST(EventConverterBody, StateSessionId) {
  struct Case {
    const char* body;
    std::optional<std::string> expected;
  };
  // An empty session id counts as found and comes back as "". nullopt stands for a body with no
  // such string: the state is not an object, the id is missing or a number, or the body is not a
  // JSON object.
  const std::vector<Case> cases = {
      {R"({"state":{"sessionId":"S1"}})", "S1"},
      {R"({"state":{"sessionId":""}})", ""},
      {R"({"state":"S1"})", std::nullopt},
      {R"({"state":{"sessionId":5}})", std::nullopt},
      {R"({"state":{}})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EventConverter::stateSessionId(c.body), c.expected) << c.body;
}

TEST(EventConverterBody, FillingSetsOnlyTheSessionId) {
  // The old id is replaced where it stands: the key order, the neighbouring "id" and the other
  // values come out byte for byte as before.
  auto replaced =
      EventConverter::filling(R"({"b":1,"state":{"id":"X","sessionId":"OLD"},"a":[1]})", "NEW");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(*replaced, R"({"b":1,"state":{"id":"X","sessionId":"NEW"},"a":[1]})");
  auto added = EventConverter::filling(R"({"state":{"id":"X"}})", "NEW");
  ASSERT_TRUE(added);
  // The added key is read back rather than compared as text, so its place within the state is left
  // open.
  EXPECT_EQ(EventConverter::stateSessionId(*added), std::optional<std::string>("NEW"));
  // The state object must already exist: a body without one, or with an array in its place, gives
  // no result instead of gaining a new state.
  EXPECT_FALSE(EventConverter::filling(R"({"name":"x"})", "NEW"));
  EXPECT_FALSE(EventConverter::filling(R"({"state":[]})", "NEW"));
  EXPECT_FALSE(EventConverter::filling("garbage", "NEW"));
}

}  // namespace
}  // namespace vernalo::testing
