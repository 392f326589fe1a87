/*
 * Follows an event from the API call to its completion, by direct send or, with batching on,
 * through the stored queue. A failure worth keeping leaves the event in storage and answers
 * success, while a final one reaches the caller as an error and stores nothing. The collector
 * gives scripted answers over a real request; the holding transport leaves requests open until the
 * test answers them, so the states in between can be checked. The closing tables cover the keep
 * decision and the fields applied from an answer.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "appstate/StateDiscoveryService.hpp"
#include "client/ClientTestSupport.hpp"
#include "client/CommonAnswerFields.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;

// The two times name the same instant: 1765700000123 ms after 1970 is 08:13:20.123 UTC on 14
// December 2025. Session id and parameters are left unset.
EventRequest sampleEvent() {
  EventRequest body;
  body.name = "tremok_level_up";
  body.state.id = "6F1C2A8E-3B7D-4E2A-9C11-0D5E8F7A6B21";
  body.state.dateTime = "2025-12-14T08:13:20.123+00:00";
  body.state.timestamp = 1765700000123ULL;
  return body;
}

// The parse result is dereferenced directly, so `url` must be one that parses.
platform::HttpUrlResponse answerHead(const std::string& url, int status) {
  return platform::HttpUrlResponse(*platform::Url::parse(url), status, "HTTP/1.1", {});
}

class SendPathTest : public ClientTest {
 protected:
  // Batching is off, so an event goes straight out with this session's token. The client is not
  // built here: a test first scripts its answers or changes the configuration, then calls
  // makeClient().
  SendPathTest() {
    setBatching(false);
    openSession("tok-live");
  }
  // Blocks until the completion has run, and checks its thread on every use. It suits scripted
  // answers; a test with a holding transport must use its own probe, since nothing would answer
  // while this waits.
  ApiResult<APICommonResponse> sendEvent() {
    Probe<APICommonResponse> probe;
    api->eventRequest(sampleEvent(), probe.completion());
    auto result = probe.wait();
    EXPECT_TRUE(probe.ranOnMain());
    return result;
  }
  // A reason with no entry counts as 0, so a before and after comparison works even when no drop
  // has been recorded yet.
  std::int64_t terminalDrops() const {
    auto table = metrics->copy().droppedEventsByReason;
    auto it = table.find("terminal");
    return it == table.end() ? 0 : it->second;
  }
};

TEST_F(SendPathTest, AnEventPostsWithTheBearerTokenAndItsThreeKeysAndAnswersOnMain) {
  collector.answer("/sdk/events", ScriptedAnswer::reply(200, R"({"sessionId":"s-from-event"})"));
  makeClient();
  // The body carries a snapshot made for it.
  std::promise<CurrentState> snapshot;
  auto discovery = StateDiscoveryService::create();
  discovery->generateStateForAPI(true, std::nullopt, false,
                                 [&](CurrentState state) { snapshot.set_value(std::move(state)); });
  EventRequest event = sampleEvent();
  // get() waits if the callback has not run yet. The callback holds a reference to the promise, so
  // the wait also keeps the promise alive until the value is set.
  event.state = snapshot.get_future().get();

  Probe<APICommonResponse> probe;
  api->eventRequest(event, probe.completion());
  auto result = probe.wait();
  EXPECT_TRUE(probe.ranOnMain());

  ASSERT_TRUE(result) << result.error().errorDescription();
  const auto sent = collector.requestsTo("/sdk/events");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-live");
  EXPECT_TRUE(sent[0].hasHeader("x-tremok-sdk-request-id"));
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body);
  // A set makes the comparison independent of key order but still exact: one extra or missing key
  // fails. "parameters" must be written although the event sets none.
  std::set<std::string> keys;
  for (const auto& [key, value] : body->items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"name", "parameters", "state"}));
  EXPECT_EQ((*body)["state"]["id"], event.state.id);
  // The answer's common fields were applied.
  EXPECT_EQ(Storage::sessionId(), "s-from-event");
}

TEST_F(SendPathTest, A503IsKeptInTheLanesQueueAndAnsweredAsSuccess) {
  collector.answer("/sdk/events", ScriptedAnswer::reply(503));
  makeClient();
  LogCapture log;

  auto result = sendEvent();

  ASSERT_TRUE(result) << result.error().errorDescription();
  // The caller gets the same empty answer as for a batched event and cannot tell that the server
  // refused the first try.
  EXPECT_EQ(*result, APICommonResponse{});
  EXPECT_EQ(storage.getAllEvents().size(), 1u);
  EXPECT_TRUE(log.contains("Kept /sdk/events in its lane's event queue; "));
}

TEST_F(SendPathTest, A404IsOneTerminalDropAndAnHttpError) {
  collector.answer("/sdk/events", ScriptedAnswer::reply(404));
  makeClient();
  // Compared as a difference, so drops counted earlier do not matter.
  const auto before = terminalDrops();
  LogCapture log;

  auto result = sendEvent();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::httpError);
  EXPECT_EQ(result.error().statusCode(), 404);
  EXPECT_EQ(terminalDrops(), before + 1);
  EXPECT_TRUE(log.contains("a live direct send of /sdk/events refused with HTTP 404"));
  EXPECT_TRUE(storage.getAllEvents().empty());
}

TEST_F(SendPathTest, ACancelledTransportIsNotKept) {
  auto transport = std::make_shared<HoldingTransport>();
  makeClient(transport);
  Probe<APICommonResponse> probe;
  api->eventRequest(sampleEvent(), probe.completion());
  // The send runs on other queues; until the transport holds the request there is nothing at index
  // 0 to answer.
  ASSERT_TRUE(eventually([&] { return transport->count() == 1; }));

  transport->answer(0, std::unexpected(mappedUrlError(platform::UrlErrorCode::cancelled)));

  auto result = probe.wait();
  ASSERT_FALSE(result);
  // Unlike the 503, a cancellation is reported to the caller as it is, and the event is not stored
  // for a later try.
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::cancelled);
  EXPECT_TRUE(storage.getAllEvents().empty());
}

TEST_F(SendPathTest, WithBatchingOnTheEventIsQueuedAndAnsweredWithAnEmptyCommonAnswer) {
  setBatching(true);
  makeClient();

  auto result = sendEvent();

  ASSERT_TRUE(result) << result.error().errorDescription();
  EXPECT_EQ(*result, APICommonResponse{});
  // No request at all has gone out: the answer comes from queueing the event, not from the server.
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(storage.getAllEvents().size(), 1u);
}

TEST_F(SendPathTest, WithAGateLimitOfOneTheSecondRequestEntersAfterTheFirstsOutcome) {
  // Must come before makeClient(), because the gate takes its capacity when the client is created.
  configuration->update([](SdkConfiguration& c) { c.networking.requestMaxConcurrentInFlight = 1; });
  auto transport = std::make_shared<HoldingTransport>();
  makeClient(transport);
  // The execution queue is concurrent: either request may reach the gate first.
  Probe<APICommonResponse> first;
  Probe<APICommonResponse> second;
  api->eventRequest(sampleEvent(), first.completion());
  api->eventRequest(sampleEvent(), second.completion());
  // Each request passes the main thread (its background-task cover) before its pipeline runs.
  ASSERT_TRUE(eventually([&] { return transport->count() == 1u; }));
  // Gives the second request its chance to reach the transport. If the count is still 1
  // afterwards, the gate is holding it back.
  testing::drain(client->executionQueue());
  ASSERT_EQ(transport->count(), 1u);

  transport->answer(0, TransportAnswer{"{}", answerHead(collector.url("/sdk/events"), 200)});

  // Either request may have been first, so the sum of the two counts is checked. The freed place
  // then lets the other one in, as the transport's second request.
  ASSERT_TRUE(eventually([&] { return first.count() + second.count() == 1; }));
  ASSERT_TRUE(eventually([&] { return transport->count() == 2; }));
  // The probe without an answer belongs to the request now at index 1, so that answer must
  // complete this one.
  Probe<APICommonResponse>& waiting = first.count() == 0 ? first : second;
  EXPECT_EQ(waiting.count(), 0u);
  transport->answer(1, TransportAnswer{"{}", answerHead(collector.url("/sdk/events"), 200)});
  EXPECT_TRUE(waiting.wait());
  EXPECT_EQ(first.count() + second.count(), 2u);
}

TEST_F(SendPathTest, WithTheAppNotActiveASendHoldsOneBackgroundTaskEndedOnce) {
  app->active = false;
  collector.answer("/sdk/events", ScriptedAnswer::reply(200, "{}"));
  makeClient();

  ASSERT_TRUE(sendEvent());
  // The task may end a little after the completion has run, so the count is polled.
  ASSERT_TRUE(eventually([&] { return app->ended == 1; }));
  EXPECT_EQ(app->begun, 1);
  // Moving past the bound after the task has ended would show a second end by the timer; the count
  // must stay at 1.
  clock->advance(BackgroundTaskCover::kBound);
  drainMain();
  EXPECT_EQ(app->ended, 1);
}

TEST_F(SendPathTest, AnUnansweredSendLosesItsBackgroundTaskAt25sAndEndsItNoMore) {
  app->active = false;
  auto transport = std::make_shared<HoldingTransport>();
  makeClient(transport);
  Probe<APICommonResponse> probe;
  api->eventRequest(sampleEvent(), probe.completion());
  ASSERT_TRUE(eventually([&] { return transport->count() == 1; }));
  EXPECT_EQ(app->begun, 1);

  // The bound passes while the request is still open. That ends the background task but not the
  // send: the answer given below still reaches the probe.
  clock->advance(BackgroundTaskCover::kBound);
  drainMain();
  EXPECT_EQ(app->ended, 1);

  transport->answer(0, TransportAnswer{"{}", answerHead(collector.url("/sdk/events"), 200)});
  ASSERT_TRUE(probe.wait());
  // Runs whatever the late answer put on the main queue, so that a second end would be counted
  // before the check.
  drainMain();
  EXPECT_EQ(app->ended, 1);
}

TEST_F(SendPathTest, AnActiveAppBeginsNoBackgroundTask) {
  collector.answer("/sdk/events", ScriptedAnswer::reply(200, "{}"));
  makeClient();
  ASSERT_TRUE(sendEvent());
  EXPECT_EQ(app->begun, 0);
}

TEST(KeepsDirectSend, KeepsPassingFailuresOnly) {
  struct Row {
    SimplifiedAPIError error;
    bool kept;
  };
  // HTTP status alone does not decide by its class: 401, 408 and 429 are kept like 503, but 404
  // and 413 are not. A timeout is kept. Cancellation is listed in both its forms, mapped from a
  // URL error and built directly, and neither is kept.
  const std::vector<Row> rows = {
      {SimplifiedAPIError::httpError(401), true},
      {SimplifiedAPIError::httpError(408), true},
      {SimplifiedAPIError::httpError(429), true},
      {SimplifiedAPIError::httpError(503), true},
      {SimplifiedAPIError::httpError(404), false},
      {SimplifiedAPIError::httpError(413), false},
      {mappedUrlError(platform::UrlErrorCode::timedOut), true},
      {mappedUrlError(platform::UrlErrorCode::cancelled), false},
      {SimplifiedAPIError::cancelled(), false},
      {SimplifiedAPIError::noData(), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TokenAwareAPIClient::keepsDirectSend(row.error), row.kept)
        << row.error.errorDescription();
  }
}

class CommonFieldsTest : public ClientTest {};

TEST_F(CommonFieldsTest, OnlyANonEmptySessionIdAndPresentSettingsChangeAnything) {
  std::vector<std::optional<std::uint64_t>> notes;
  // Records the epoch at each call, so a row can tell whether the callback ran and what it was
  // given.
  const CommonAnswerFields answers(
      [&](const std::optional<json::Json>&, std::optional<std::uint64_t> epoch) {
        notes.push_back(epoch);
      });
  const std::string settings = SdkSettings{}.toJson().dump();
  struct Row {
    std::string body;
    std::optional<std::string> sessionId;
    bool settingsStored;
  };
  // An empty session id counts as absent, and text that is not JSON changes nothing and raises no
  // error. The settings row uses serialised defaults, so it is sure to have the expected shape.
  const std::vector<Row> rows = {
      {"{}", std::nullopt, false},
      {R"({"sessionId":""})", std::nullopt, false},
      {"not json", std::nullopt, false},
      {R"({"sessionId":"s-1"})", "s-1", false},
      {R"({"sdkConfiguration":)" + settings + "}", std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    // Without this reset, the "s-1" stored by the fourth row would still be there for the fifth,
    // which expects no session id.
    Storage::remove(StorageKey::sessionId);
    Storage::remove(StorageKey::lastKnownSdkSettings);
    notes.clear();

    answers.apply(row.body, 7);

    EXPECT_EQ(Storage::sessionId(), row.sessionId);
    EXPECT_EQ(Storage::retrieve(StorageKey::lastKnownSdkSettings).has_value(), row.settingsStored);
    EXPECT_EQ(notes.size(), row.settingsStored ? 1u : 0u);
    // Guards the index, since notes is empty for the rows that store no settings. The 7 passed to
    // apply() must arrive unchanged.
    if (!notes.empty()) {
      EXPECT_EQ(notes[0], 7u);
    }
  }
}

}  // namespace
}  // namespace vernalo::testing
