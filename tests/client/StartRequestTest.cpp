/*
 * Checks what a start request leaves behind. A success stores the token, session id and settings,
 * opens the gate and fills the session id into the lane's waiting records. A failed start removes
 * the stored token and leaves the gate closed, whereas a lane switch during the request gives a
 * cancellation that leaves the old token in place. Several tests also search the captured log for
 * the token, and the last one covers the masking itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "api/RequestConfig.hpp"
#include "client/ClientTestSupport.hpp"
#include "core/log/LogRedaction.hpp"
#include "events/kept/VernaloKeptRequests.hpp"
#include "events/lanes/VernaloRequestStamp.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;

// A distinctive text to search for: it is put into answers, and a captured log line that contains
// it fails the test.
constexpr const char* kSecret = "tok-secret-7f3a";

std::string settingsJson() {
  SdkSettings settings;
  settings.analyticsSettings.applicationLifeCycleObservationEnabled = true;
  return settings.toJson().dump();
}

// The parts are joined as raw text without escaping, so neither argument may hold a quote or a
// backslash. With "t" and "s" the result begins {"token":"t","sessionId":"s","sdkConfiguration":
// and ends with the settings object.
std::string startAnswer(const std::string& token, const std::string& sessionId) {
  return R"({"token":")" + token + R"(","sessionId":")" + sessionId + R"(","sdkConfiguration":)" +
         settingsJson() + "}";
}

StartRequest sampleBody() {
  StartRequest body;
  body.sdk.trigger = "Manual";
  body.application.sessionId = "";
  return body;
}

class StartRequestTest : public ClientTest {
 protected:
  // Blocks until the completion has run, so makeClient() and the scripted answer must come first.
  ApiResult<StartResponse> start() {
    Probe<StartResponse> probe;
    api->startRequest(sampleBody(), probe.completion());
    return probe.wait();
  }
};

TEST_F(StartRequestTest, ASuccessfulStartStoresTokenSessionAndSettingsAndOpensTheGate) {
  const PipelineLane lane{collector.baseUrl(), "app-key"};
  // The lane is set before the start, because the window's close is expected to carry the id
  // derived from this endpoint and app key.
  lanes->setCurrent(lane);
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(kSecret, "s-1")));
  makeClient();
  LogCapture log;

  auto result = start();

  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(result->token, kSecret);
  EXPECT_EQ(storedToken(), kSecret);
  EXPECT_EQ(Storage::sessionId(), "s-1");
  EXPECT_TRUE(Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings));
  EXPECT_EQ(gate->tokenIfOpen(), kSecret);
  EXPECT_EQ(offline.captiveClears, 1);
  const auto closes = window->closes();
  // Stops here unless there is exactly one close, which keeps the indexing below in range.
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].first, "s-1");
  EXPECT_EQ(closes[0].second, laneIdFor(lane.endpoint, lane.appKey));

  const auto sent = collector.requestsTo("/sdk/sessions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_TRUE(sent[0].hasHeader("x-tremok-sdk-request-id"));
  // The start is the request that obtains the token, so it goes out without one.
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  for (const auto& [name, value] : RequestConfig::globalHeaders()) {
    EXPECT_EQ(sent[0].header(name), value) << name;
  }
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["sdk"]["trigger"], "Manual");
  // The answer just decoded held the secret, so this looks for a leak on the successful path as
  // well.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
}

TEST_F(StartRequestTest, TheLanesWaitingRecordsReceiveTheAnsweredSessionId) {
  const PipelineLane lane{collector.baseUrl(), "app-key"};
  const std::string laneId = laneIdFor(lane.endpoint, lane.appKey);
  lanes->setCurrent(lane);
  // A record stored before the session existed waits for its id.
  platform::UrlRequest waiting(*platform::Url::parse(collector.url("/sdk/events")));
  waiting.setMethod("POST");
  // The empty sessionId is the place the start has to fill. The stamp with this lane's id ties the
  // record to the lane that is starting.
  waiting.setBody(R"({"name":"e","parameters":[],"state":{"id":"S1","sessionId":""}})");
  ASSERT_TRUE(VernaloKeptRequests::keep(VernaloRequestStamp::stamp(waiting, laneId), storage,
                                        std::nullopt));
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(kSecret, "s-9")));
  makeClient();

  ASSERT_TRUE(start());

  auto events = storage.getAllEvents();
  ASSERT_EQ(events.size(), 1u);
  // The stored body held no "s-9" before the start, so finding it shows that the waiting record
  // was rewritten and not just kept.
  EXPECT_NE(events[0].payload.find("s-9"), std::string::npos);
}

// One failing answer and its expected outcome. `captiveMarks` is the count for that row alone, not
// a running total.
struct FailedStart {
  const char* name;
  std::function<void(test::TestCollector&)> script;
  SimplifiedAPIError::Kind kind;
  int captiveMarks;
};

TEST_F(StartRequestTest, EveryFailedStartRemovesTheTokenAndKeepsTheGateClosed) {
  const std::vector<FailedStart> rows = {
      {"500 decodable",
       [](auto& c) {
         // The body is a complete start answer, yet the result must be an HTTP error: the status
         // is judged first, and the token "t" is not stored.
         c.answer("/sdk/sessions", ScriptedAnswer::reply(500, startAnswer("t", "s")));
       },
       SimplifiedAPIError::Kind::httpError, 0},
      {"500 not JSON",
       [](auto& c) { c.answer("/sdk/sessions", ScriptedAnswer::reply(500, "<h1>")); },
       SimplifiedAPIError::Kind::httpError, 0},
      {"200 not a start answer",
       [](auto& c) {
         // A number stands where the session id should be text, so decoding fails although a token
         // is present. Using the secret here also tests that the rejected body is not logged as it
         // came.
         c.answer("/sdk/sessions", ScriptedAnswer::reply(200, std::string(R"({"token":")") +
                                                                  kSecret + R"(","sessionId":7})"));
       },
       SimplifiedAPIError::Kind::decodingError, 0},
      {"200 empty token",
       [](auto& c) { c.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer("", "s"))); },
       SimplifiedAPIError::Kind::tokenMissing, 0},
      {"lost connection",
       [](auto& c) { c.answer("/sdk/sessions", ScriptedAnswer::droppingConnection()); },
       SimplifiedAPIError::Kind::networkError, 1},
  };
  makeClient();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one client and one store, so each starts from the same state. Without a fresh
    // old token, the first row would have removed it and the later rows would pass without
    // removing anything.
    offline.captiveMarks = 0;
    KeychainWrapper::shared().set(kAccessTokenItem, "tok-old");
    row.script(collector);
    LogCapture log;

    auto result = start();

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), row.kind) << result.error().errorDescription();
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_EQ(gate->tokenIfOpen(), std::nullopt);
    EXPECT_EQ(Storage::sessionId(), std::nullopt);
    EXPECT_EQ(offline.captiveMarks, row.captiveMarks);
    EXPECT_TRUE(log.contains("Token refresh failed: "));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
  }
}

TEST_F(StartRequestTest, AClosedPortIsANetworkFailureThatMarksACaptivePortal) {
  // Set before the client is built. Here the connection is never made, unlike the dropped one in
  // the table, but the outcome must be the same: a network error and one captive mark.
  Storage::set(StorageKey::apiBaseUrl, std::string("http://127.0.0.1:1"));
  makeClient();
  KeychainWrapper::shared().set(kAccessTokenItem, "tok-old");

  auto result = start();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::networkError);
  EXPECT_EQ(storedToken(), std::nullopt);
  EXPECT_EQ(gate->tokenIfOpen(), std::nullopt);
  EXPECT_EQ(offline.captiveMarks, 1);
}

TEST_F(StartRequestTest, AnUndecodableAnswerIsLoggedWithItsTokenRedacted) {
  // The null session id makes decoding fail, which is what causes the raw answer to be logged. The
  // rest of the text stays readable and only the token's value is replaced.
  collector.answer("/sdk/sessions",
                   ScriptedAnswer::reply(
                       200, std::string(R"({"token":")") + kSecret + R"(","sessionId":null})"));
  makeClient();
  LogCapture log;

  ASSERT_FALSE(start());

  EXPECT_TRUE(log.contains(
      R"(Start request decoding failed. Raw response: {"token":"<redacted>","sessionId":null})"));
}

TEST_F(StartRequestTest, ALaneSwitchInFlightGivesCancelledAndStoresNothing) {
  lanes->setCurrent(PipelineLane{collector.baseUrl(), "key-a"});
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(kSecret, "s-2")));
  auto transport = std::make_shared<HoldingTransport>();
  makeClient(transport);
  KeychainWrapper::shared().set(kAccessTokenItem, "tok-old");
  Probe<StartResponse> probe;
  api->startRequest(sampleBody(), probe.completion());
  // Read at once, without polling: the start has reached the transport by the time startRequest()
  // returns.
  ASSERT_EQ(transport->count(), 1u);

  // Only the app key differs, and that is enough to make it another lane. The answer that follows
  // is a good one, but it belongs to the lane that was left.
  lanes->setCurrent(PipelineLane{collector.baseUrl(), "key-b"});
  platform::HttpUrlResponse ok(*platform::Url::parse(collector.url("/sdk/sessions")), 200,
                               "HTTP/1.1", {});
  transport->answer(0, TransportAnswer{startAnswer(kSecret, "s-2"), ok});

  auto result = probe.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::cancelled);
  // A failed start would have removed this token; a start overtaken by a lane switch must not
  // touch it.
  EXPECT_EQ(storedToken(), "tok-old");
  EXPECT_EQ(Storage::sessionId(), std::nullopt);
  EXPECT_EQ(gate->tokenIfOpen(), std::nullopt);
}

TEST_F(StartRequestTest, OfflineFailsAtOnceOnTheCallersThreadAndSendsNothing) {
  offline.offline = true;
  makeClient();
  Probe<StartResponse> probe;

  api->startRequest(sampleBody(), probe.completion());

  // Checked before any wait: the completion has already run inside the call.
  ASSERT_EQ(probe.count(), 1u);
  auto result = probe.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::networkError);
  EXPECT_EQ(result.error().underlying()->code, -1009);
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST(RedactedForLog, MasksEveryTokenValueAndCapsTheLength) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Spaces around the colon are dropped, an escaped quote does not end the value, and nested
  // tokens are masked too. A number is replaced without quotes. A string that is never closed is
  // masked to its end and given a closing quote. Without a colon, "token" is not a key and the
  // text stays as it is.
  const std::vector<Row> rows = {
      {R"({"token":"abc","sessionId":"s"})", R"({"token":"<redacted>","sessionId":"s"})"},
      {R"({ "token" : "a\"b" })", R"({ "token":"<redacted>" })"},
      {R"({"a":{"token":"x"},"token":"y"})",
       R"({"a":{"token":"<redacted>"},"token":"<redacted>"})"},
      {R"({"token":12345,"b":1})", R"({"token":<redacted>,"b":1})"},
      {R"({"token":"never closed)", R"({"token":"<redacted>")"},
      {R"("token" alone)", R"("token" alone)"},
      {"no JSON at all", "no JSON at all"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(LogRedaction::rawAnswer(row.in), row.out) << row.in;
  }
  // The limit counts bytes, and the ellipsis is added on top of it. In UTF-8 "aé" takes 3 bytes,
  // so a limit of 2 falls inside the second character and the cut moves back to leave "a".
  const std::string longText(2000, 'x');
  const std::string capped = LogRedaction::rawAnswer(longText, 10);
  EXPECT_EQ(capped, "xxxxxxxxxx…");
  // The cut never splits a character.
  EXPECT_EQ(LogRedaction::rawAnswer("aé", 2), "a…");
}

}  // namespace
}  // namespace vernalo::testing
