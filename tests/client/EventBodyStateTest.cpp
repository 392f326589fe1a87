// The facts the event body's writer stamps on its request (the state's session id and id) stand in
// for reading the body back: they must be what a strict reading of those bytes gives, and they
// must be dropped once the body changes.
#include <gtest/gtest.h>

#include <vernalo/Value.hpp>

#include "api/Endpoint.hpp"
#include "api/EventRequest.hpp"
#include "client/ClientTestSupport.hpp"
#include "core/network/RequestBodyState.hpp"
#include "events/storage/EventConverter.hpp"
#include "events/storage/StateMember.hpp"
#include "json/Json.hpp"

namespace vernalo::testing {
namespace {

EventRequest eventWithState(std::string sessionId, std::string id) {
  EventRequest body;
  body.name = "tremok_level_up";
  body.state.sessionId = std::move(sessionId);
  body.state.id = std::move(id);
  body.state.dateTime = "2025-12-14T08:13:20.123+00:00";
  body.state.timestamp = 1765700000123ULL;
  return body;
}

RequestBodyState factsOf(const EventRequest& body) {
  return RequestBodyState{body.state.sessionId, body.state.id};
}

TEST(RequestBodyState, AnEventBodysFactsAreWhatAStrictReadingOfItsBytesGives) {
  // Parameters that look like a state: a member named "state" with its own ids, nested a level
  // down, where only the body's own "state" counts.
  std::vector<EventParameter> decoyInner;
  decoyInner.emplace_back("sessionId", std::make_shared<StringValue>("DECOY-SESSION"));
  decoyInner.emplace_back("id", std::make_shared<StringValue>("DECOY-ID"));
  std::vector<EventParameter> decoys;
  decoys.emplace_back("state", std::make_shared<ParameterListValue>(decoyInner));
  decoys.emplace_back("sessionId", std::make_shared<StringValue>("DECOY-TOP"));

  struct Row {
    const char* what;
    EventRequest body;
  };
  std::vector<Row> rows = {
      {"no session yet", eventWithState("", "6F1C2A8E-3B7D-4E2A-9C11-0D5E8F7A6B21")},
      {"a session", eventWithState("S-1", "ID-1")},
      {"escapes and non-ASCII", eventWithState("a\"b\\c\x01\xc3\xa9/\xf0\x9f\x98\x80", "\t\n")},
      {"empty id", eventWithState("S-2", "")},
  };
  rows.push_back({"decoy parameters", eventWithState("S-3", "ID-3")});
  rows.back().body.parameters = decoys;

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto bytes = json::encodeText(row.body);
    ASSERT_TRUE(bytes.has_value());
    const auto read = stateSessionAndId(*bytes);
    EXPECT_TRUE(read.carriable);
    EXPECT_EQ((RequestBodyState{read.sessionId, read.id}), factsOf(row.body));

    // A record made from the stamped request is the record made by reading the body.
    platform::UrlRequest request(*platform::Url::parse("https://collector.example/sdk/events"));
    request.setBody(*bytes);
    RequestBodyState::stamp(request, factsOf(row.body));
    const auto known = RequestBodyState::of(request);
    ASSERT_TRUE(known.has_value());
    const auto fromFacts = EventConverter::createWithStateId(APIEndpoint::Event(), request.body(),
                                                             "lane", 3600, known);
    const auto fromReading =
        EventConverter::createWithStateId(APIEndpoint::Event(), request.body(), "lane", 3600);
    EXPECT_EQ(fromFacts.event.metadata.sessionId, fromReading.event.metadata.sessionId);
    EXPECT_EQ(fromFacts.stateId, fromReading.stateId);
    EXPECT_TRUE(fromFacts.event.payloadCheck.vouchesFor(*bytes));
    EXPECT_TRUE(fromReading.event.payloadCheck.vouchesFor(*bytes));
  }
}

TEST(RequestBodyState, FactsHoldOnlyForTheBytesTheyWereStampedFor) {
  const auto body = eventWithState("S-1", "ID-1");
  const auto bytes = *json::encodeText(body);
  platform::UrlRequest request(*platform::Url::parse("https://collector.example/sdk/events"));

  RequestBodyState::stamp(request, factsOf(body));
  EXPECT_FALSE(RequestBodyState::of(request)) << "no body: nothing stamped";

  request.setBody(bytes);
  RequestBodyState::stamp(request, factsOf(body));
  const platform::UrlRequest copy = request;
  EXPECT_EQ(RequestBodyState::of(copy), factsOf(body)) << "a copy carries them";

  // The foreground window fills in its session id: the facts no longer hold.
  platform::UrlRequest filled = request;
  filled.setBody(EventConverter::filling(bytes, "S-2"));
  EXPECT_FALSE(RequestBodyState::of(filled));
  const auto made = EventConverter::createWithStateId(APIEndpoint::Event(), filled.body(), "lane",
                                                      3600, RequestBodyState::of(filled));
  EXPECT_EQ(made.event.metadata.sessionId, "S-2");

  // The same length with one byte changed, and facts of another shape, count as none.
  platform::UrlRequest changed = request;
  std::string other = bytes;
  other[other.find("S-1")] = 'T';
  changed.setBody(other);
  EXPECT_FALSE(RequestBodyState::of(changed));
  for (const json::Json& shape :
       {json::Json("facts"), json::Json::object(),
        json::Json{{"length", bytes.size()}, {"hash", "x"}, {"sessionId", "S"}, {"id", "I"}}}) {
    platform::UrlRequest odd = request;
    odd.setProperty("VernaloBodyState", shape);
    EXPECT_FALSE(RequestBodyState::of(odd)) << shape.dump();
  }
}

TEST_F(ClientTest, AQueuedEventKeepsItsStatesSessionAndACheckedPayload) {
  setBatching(true);
  openSession("tok-live");
  makeClient();
  Probe<APICommonResponse> probe;
  api->eventRequest(eventWithState("S-9", "ID-9"), probe.completion());
  ASSERT_TRUE(probe.wait());

  const auto events = storage.getAllEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].metadata.sessionId, "S-9");
  EXPECT_EQ(stateSessionAndId(events[0].payload).sessionId, "S-9");
}

}  // namespace
}  // namespace vernalo::testing
