/*
 * Sends batches through the real sender to a scripted local collector and checks what became of
 * them. Each test makes or queues events, hands them to a sender with an outcome probe, waits for
 * the probe, and then compares four things: the outcome, the requests the collector recorded, the
 * events left in the queue and the drops counted as terminal. Delivered and refused events leave
 * the queue, kept ones stay. The set of ids in flight must be empty once a send has settled, or
 * those events could not be selected again.
 */
#include "upload/VernaloEventBatchSender.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/config/BatchingConfiguration.hpp"
#include "core/log/SdkLogger.hpp"
#include "json/Json.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/RetryingTransport.hpp"
#include "platform/foundation/Uuid.hpp"
#include "upload/BatchMessages.hpp"
#include "upload/UploadTestSupport.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::ScriptedAnswer;
using testing::eventually;
using Kind = VernaloEventBatchOutcome::Kind;

constexpr const char* kBundles = "/sdk/ingest/bundles";

// The events dropped for good, as counted in the metrics of `transports`.
std::int64_t terminalDrops(const VernaloLaneTransports& transports) {
  // A reason appears in the map only once something was dropped for it, so a missing entry counts
  // as zero. Tests compare the count before and after a send rather than its absolute value.
  const auto metrics = transports.metrics()->copy();
  auto it = metrics.droppedEventsByReason.find("terminal");
  return it == metrics.droppedEventsByReason.end() ? 0 : it->second;
}

json::Json bodyOf(const RecordedRequest& request) {
  auto parsed = json::parse(request.body);
  EXPECT_TRUE(parsed.has_value()) << request.body.substr(0, 200);
  return parsed ? *parsed : json::Json();
}

// A JSON object of exactly `bytes` bytes, {"p":1 … }, made in one allocation. It is padded with
// blanks between its tokens, which a JSON reader passes over without collecting them, so the
// sender's check of a megabyte payload costs no more than reading it.
std::string payloadOfSize(std::size_t bytes) {
  std::string payload;
  payload.reserve(bytes);
  // The opening text is 6 bytes and the brace 1, so bytes - 7 blanks fill the rest: for 10 bytes,
  // 6 + 3 + 1. Sizes under 7 must not be asked for, since the unsigned subtraction would wrap
  // round to a huge count.
  payload.append(R"({"p":1)").append(bytes - 7, ' ').push_back('}');
  return payload;
}

// A queued event of `laneId` carrying payloadOfSize(bytes). Made over a body without a "state" and
// then given the large one with its size: the metadata is what the converter writes for the large
// body (no session id in either), without parsing megabytes for it.
BatchableEvent eventOfSize(std::size_t bytes, const std::string& laneId) {
  BatchableEvent event = EventConverter::createBatchableEvent(
      APIEndpoint::Event(), std::string("{}"), laneId, kDefaultMaxEventAge);
  event.payload = payloadOfSize(bytes);
  // The recorded size was that of the two-byte body and has to follow the payload.
  event.metadata.sizeInBytes = static_cast<std::int64_t>(event.payload.size());
  return event;
}

class BatchSenderTest : public testing::UploadTest {};

TEST_F(BatchSenderTest, ABundleOfThreeCarriesEveryMessageAndItsHeaders) {
  std::vector<std::pair<std::string, std::uint64_t>> applied;
  // The hook may be called on another thread than the test's, so both sides take this lock.
  std::mutex appliedLock;
  uploadClient.commonResponseFields = [&](const std::string& body, std::uint64_t epoch) {
    std::lock_guard lock(appliedLock);
    applied.emplace_back(body, epoch);
  };
  collector.answer(kBundles, ScriptedAnswer::reply(200, R"({"sessionId":"S2"})"));
  const auto events = queuedEvents(3);
  testing::OutcomeProbe probe;
  sender().send(events, probe.done());

  EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::delivered(3));
  ASSERT_EQ(collector.requestsTo(kBundles).size(), 1u);
  const RecordedRequest request = collector.requestsTo(kBundles)[0];
  EXPECT_EQ(request.method, "POST");
  const json::Json body = bodyOf(request);
  // The list of messages is the only member of the body; the batch's id, count, size and trigger
  // travel as headers.
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body["messages"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const json::Json& message = body["messages"][i];
    EXPECT_EQ(message.size(), 4u);
    EXPECT_EQ(message["type"], "event");
    EXPECT_EQ(message["requestId"], events[i].requestId);
    EXPECT_EQ(message["timestamp"], events[i].timestamp);
    // Both sides are parsed, so an object is expected here and a payload sent as a quoted string
    // would fail.
    EXPECT_EQ(message["payload"], *json::parse(events[i].payload)) << "embedded as JSON";
  }
  EXPECT_EQ(request.header("x-tremok-batch-count"), "3");
  // The size header is the length of the whole body in bytes, envelope included, not the sum of
  // the payloads.
  EXPECT_EQ(request.header("x-tremok-batch-size"), std::to_string(request.body.size()));
  const std::string batchId = request.header("x-tremok-batch-id").value_or("");
  ASSERT_TRUE(platform::Uuid::parse(batchId).has_value()) << batchId;
  // Parsing accepts the id and uuidString() writes it in its standard form; equality shows that
  // the header already had that form.
  EXPECT_EQ(batchId, platform::Uuid::parse(batchId)->uuidString()) << "upper case";
  EXPECT_EQ(request.header("x-tremok-upload-trigger"), "manual");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + testing::kToken);
  EXPECT_TRUE(request.hasHeader("x-tremok-sdk-request-id"));

  EXPECT_EQ(queueCount(), 0);
  EXPECT_TRUE(inFlight.ids().empty());
  std::lock_guard lock(appliedLock);
  ASSERT_EQ(applied.size(), 1u);
  // The answer is handed on once for the bundle, not once for each of its three events, as the raw
  // text the server sent and with the epoch 7.
  EXPECT_EQ(applied[0], std::make_pair(std::string(R"({"sessionId":"S2"})"), std::uint64_t{7}));
}

TEST_F(BatchSenderTest, EachStatusSettlesTheBatchByItsRule) {
  struct Row {
    int status;
    Kind kind;
    bool stays;
  };
  // In this table 2xx delivers, and 3xx, 5xx and 401, 408 and 429 keep the batch for a later try.
  // The other 4xx statuses refuse it for good. 413 has a test of its own, because it splits the
  // batch.
  const Row rows[] = {
      {200, Kind::delivered, false}, {202, Kind::delivered, false}, {299, Kind::delivered, false},
      {401, Kind::kept, true},       {408, Kind::kept, true},       {429, Kind::kept, true},
      {300, Kind::kept, true},       {304, Kind::kept, true},       {500, Kind::kept, true},
      {503, Kind::kept, true},       {400, Kind::refused, false},   {404, Kind::refused, false},
      {409, Kind::refused, false},   {422, Kind::refused, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    collector.answer(kBundles, ScriptedAnswer::reply(row.status));
    // A row whose batch is kept leaves two events behind, which would spoil the queue count of the
    // next row.
    storage.removeAll();
    const auto events = queuedEvents(2);
    const std::int64_t dropsBefore = terminalDrops(*transports);
    testing::OutcomeProbe probe;
    sender().send(events, probe.done());
    const auto outcome = probe.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind(), row.kind);
    if (row.kind != Kind::kept) {
      EXPECT_EQ(outcome->count(), 2);
    }
    EXPECT_FALSE(outcome->offline());
    EXPECT_EQ(queueCount(), row.stays ? 2 : 0);
    // Drops are counted by event, not by batch: a refused batch of two adds 2, and a delivered or
    // kept one adds nothing.
    EXPECT_EQ(terminalDrops(*transports) - dropsBefore, row.kind == Kind::refused ? 2 : 0);
    EXPECT_TRUE(inFlight.ids().empty());
  }
  // The log runs on through all rows, and the status in the text ties each line to one row.
  EXPECT_EQ(log.count("Batch of 2 events kept after HTTP 503"), 1);
  EXPECT_EQ(log.count("Dropped 2 queued events (terminal): refused for good, HTTP 404"), 1);
}

TEST_F(BatchSenderTest, TooLargeSplitsInHalvesAndRefusesWhatNoSplitShrinks) {
  // 413 on five events: two, then three.
  collector.answerSequence(kBundles, {ScriptedAnswer::reply(413), ScriptedAnswer::reply(200)});
  testing::OutcomeProbe split;
  sender().send(queuedEvents(5), split.done());
  // The outcome is that of the last part sent, the three events of the second half, and not a sum
  // of five.
  EXPECT_EQ(split.wait(), VernaloEventBatchOutcome::delivered(3));
  std::vector<std::string> counts;
  for (const auto& request : collector.requestsTo(kBundles)) {
    counts.push_back(request.header("x-tremok-batch-count").value_or(""));
  }
  // Five events halve to 5 / 2 = 2 and the remaining 3. Three requests meet two scripted answers,
  // so the 200 serves both halves.
  EXPECT_EQ(counts, (std::vector<std::string>{"5", "2", "3"}));
  EXPECT_EQ(queueCount(), 0);

  // 413 on every request: each event is refused on its own.
  collector.clearRequests();
  collector.answer(kBundles, ScriptedAnswer::reply(413));
  const std::int64_t before = terminalDrops(*transports);
  testing::OutcomeProbe always;
  sender().send(queuedEvents(5), always.done());
  // Splitting goes on down to single events, and the outcome again tells only of the last one. The
  // drop counter and the log show all five.
  EXPECT_EQ(always.wait(), VernaloEventBatchOutcome::refused(1));
  EXPECT_EQ(terminalDrops(*transports) - before, 5);
  EXPECT_EQ(queueCount(), 0);
  EXPECT_EQ(log.count("refused for good, a single event no split can shrink"), 5);

  // A first half answered 503 keeps both halves.
  collector.answerSequence(kBundles, {ScriptedAnswer::reply(413), ScriptedAnswer::reply(503)});
  testing::OutcomeProbe kept;
  sender().send(queuedEvents(5), kept.done());
  EXPECT_EQ(kept.wait(), VernaloEventBatchOutcome::kept(false));
  // The 413 on the full batch removed nothing by itself, so after the failed half all five events
  // are still there.
  EXPECT_EQ(queueCount(), 5);
  EXPECT_TRUE(inFlight.ids().empty());
}

TEST_F(BatchSenderTest, OneEventAtTheBundleCapIsRefusedUnsentOneByteLessIsSent) {
  // The cap itself is already too much: a payload of 10,485,760 bytes is refused and one of
  // 10,485,759 is sent. These events are given to the sender directly and were never stored.
  const BatchableEvent at = eventOfSize(VernaloEventBatchSender::kBundleCap, lane().id());
  ASSERT_EQ(at.payload.size(), 10'485'760u);
  const std::int64_t before = terminalDrops(*transports);
  testing::OutcomeProbe refused;
  sender().send({at}, refused.done());
  // The count is read before any wait, which shows that the callback ran inside send(). The next
  // line shows the same by its thread.
  ASSERT_EQ(refused.count(), 1u) << "settled before any request";
  EXPECT_EQ(refused.thread(), std::this_thread::get_id());
  EXPECT_EQ(refused.wait(), VernaloEventBatchOutcome::refused(1));
  EXPECT_EQ(terminalDrops(*transports) - before, 1);
  EXPECT_EQ(log.count("refused for good, a single event over the bundle cap"), 1);
  EXPECT_EQ(collector.requestCount(), 0u);

  const BatchableEvent below = eventOfSize(VernaloEventBatchSender::kBundleCap - 1, lane().id());
  testing::OutcomeProbe sent;
  sender().send({below}, sent.done());
  // With its envelope this body is longer than the cap, so for a single event the limit is held
  // against less than the whole body.
  EXPECT_EQ(sent.wait(), VernaloEventBatchOutcome::delivered(1));
  const auto requests = collector.requestsTo(kBundles);
  ASSERT_EQ(requests.size(), 1u);
  // The payload travels byte for byte as the one message's payload: found verbatim in the body, and
  // the body with a short stand-in at its place is the envelope of one message carrying it. (The
  // body is read once, not parsed with its 10 MiB.)
  const std::string& raw = requests[0].body;
  const std::size_t place = raw.find(below.payload);
  ASSERT_NE(place, std::string::npos);
  const std::string standIn = R"({"p":"stand-in"})";
  const auto body =
      json::parse(raw.substr(0, place) + standIn + raw.substr(place + below.payload.size()));
  ASSERT_TRUE(body.has_value());
  ASSERT_EQ((*body)["messages"].size(), 1u);
  EXPECT_EQ((*body)["messages"][0]["payload"], *json::parse(standIn));
}

// Sends the request with a short idle time-out, so a silent server times out in real time quickly.
class ShortTimeout final : public TransportProtocol {
 public:
  explicit ShortTimeout(std::shared_ptr<TransportProtocol> base) : base_(std::move(base)) {}
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    // Only the time-out of the request changes; the callbacks go on to the base transport
    // untouched, so its errors arrive as they would without this wrapper.
    request.setTimeoutInterval(200ms);
    base_->send(std::move(request), std::move(callbacks));
  }

 private:
  std::shared_ptr<TransportProtocol> base_;
};

TEST_F(BatchSenderTest, TransportErrorsKeepOfflineOnlyWithoutAConnection) {
  struct Row {
    const char* name;
    ScriptedAnswer answer;
    // What the retrying transport is told when it asks whether the device is offline; the next
    // field is what the outcome is expected to say.
    bool deviceOffline;
    bool offline;
    // Only the silent server's row has the short idle time-out: a dropped connection under a
    // loaded machine may be seen later than the time-out, and would then read as a time-out.
    bool shortTimeout;
    const char* line;  // the debug line's start: the error's case and payload
  };
  // The server behaves the same in the first two rows. Only the device's own state turns the
  // dropped connection into "not connected" (-1009) instead of "connection lost" (-1005), and only
  // the first counts as offline.
  const Row rows[] = {
      {"not connected", ScriptedAnswer::droppingConnection(), true, true, false,
       "Batch of 2 events kept: networkError(Error Domain=NSURLErrorDomain Code=-1009 \""},
      {"connection lost", ScriptedAnswer::droppingConnection(), false, false, false,
       "Batch of 2 events kept: networkError(Error Domain=NSURLErrorDomain Code=-1005 \""},
      {"timed out", ScriptedAnswer::neverAnswering(), false, false, true,
       "Batch of 2 events kept: networkError(Error Domain=NSURLErrorDomain Code=-1001 \""},
  };
  const LogLevel saved = la.logLevel();
  // The expected line is written at debug level, so the level is lowered for the loop and put back
  // after it.
  la.setLogLevel(LogLevel::debug);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool deviceOffline = row.deviceOffline;
    const bool shortTimeout = row.shortTimeout;
    // The transport factory builds the real base transport for the lane, puts the short time-out
    // round it where the row asks for it, and wraps both in the retrying transport. The flags are
    // captured by value, so the factory does not depend on the row.
    const UploadClientHooks client{[this, deviceOffline, shortTimeout] {
                                     const std::shared_ptr<TransportProtocol> base =
                                         transports->baseTransport(lanes, std::nullopt, nullptr);
                                     return RetryingTransport::make(
                                         shortTimeout ? std::make_shared<ShortTimeout>(base) : base,
                                         RetryPolicy::standard(1),
                                         [](const platform::UrlRequest&) { return true; },
                                         [deviceOffline] { return deviceOffline; });
                                   },
                                   {}};
    VernaloLaneChannel channel;
    // The channel holds only a pointer to the hooks, which therefore have to outlive the send;
    // waiting for the probe within the same round sees to that.
    channel.client = &client;
    collector.answer(kBundles, row.answer);
    storage.removeAll();
    testing::OutcomeProbe probe;
    // Each row counts its own line, so those of the row before have to go.
    log.clear();
    sender(channel).send(queuedEvents(2), probe.done());
    EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::kept(row.offline));
    EXPECT_EQ(queueCount(), 2);
    EXPECT_TRUE(inFlight.ids().empty());
    EXPECT_EQ(log.count(row.line), 1) << ::testing::PrintToString(log.lines());
  }
  la.setLogLevel(saved);
}

TEST_F(BatchSenderTest, TheDirectFormPostsTheEventToItsOwnEndpoint) {
  const auto event =
      queued(R"({"latitude":1.5,"state":{"sessionId":"S1"}})", APIEndpoint::Location());
  testing::OutcomeProbe probe;
  // The second argument selects the direct form, in which the event's payload is the whole body:
  // no envelope and no batch headers.
  sender({}, true).send({event}, probe.done());
  EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::delivered(1));
  ASSERT_EQ(collector.requestsTo("/sdk/locations").size(), 1u);
  const RecordedRequest request = collector.requestsTo("/sdk/locations")[0];
  EXPECT_EQ(request.body, event.payload);
  EXPECT_FALSE(request.hasHeader("x-tremok-batch-count"));
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + testing::kToken);
  EXPECT_EQ(collector.requestsTo(kBundles).size(), 0u);
  EXPECT_EQ(queueCount(), 0);

  // Two events are never sent directly; a path that names no endpoint is refused.
  testing::OutcomeProbe two;
  sender({}, true).send(queuedEvents(2), two.done());
  // More than one event in direct form is a mistake of the caller and not of the events, so they
  // are kept and not dropped.
  EXPECT_EQ(two.wait(), VernaloEventBatchOutcome::kept(false));
  EXPECT_EQ(log.count("A direct batch must hold one event, not 2; it stays queued"), 1);
  storage.removeAll();
  auto unknown = queued("{}");
  // Only the event handed to the sender names the unknown path. Sending it later could not succeed
  // either, so it is refused instead of kept.
  unknown.metadata.originalEndpoint = "/sdk/unknown";
  testing::OutcomeProbe refused;
  sender({}, true).send({unknown}, refused.done());
  EXPECT_EQ(refused.wait(), VernaloEventBatchOutcome::refused(1));
  EXPECT_EQ(log.count("refused for good, no endpoint for /sdk/unknown"), 1);
  EXPECT_EQ(queueCount(), 0);
  // Over the whole test only the location event reached the server; the pair and the unknown path
  // were settled without a request.
  EXPECT_EQ(collector.requestCount(), 1u);
}

TEST_F(BatchSenderTest, PayloadsTravelAsTheJsonTheyWereQueuedWith) {
  // Each value here could change if the payload were parsed and written again: the null might be
  // left out, the big number is above the signed 64-bit range (9223372036854775807), and 1.0 might
  // become 1.
  const std::string withNull =
      R"({"name":"e","value":null,"big":12345678901234567890,"n":1.0,"state":{"sessionId":"S1"}})";
  const auto event = queued(withNull);
  testing::OutcomeProbe probe;
  sender().send({event}, probe.done());
  EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::delivered(1));
  ASSERT_EQ(collector.requestsTo(kBundles).size(), 1u);
  const std::string body = collector.requestsTo(kBundles)[0].body;
  // Compared as raw text, with the brace that closes the message, so the payload has to be there
  // byte for byte and be the message's last member.
  EXPECT_NE(body.find(R"("payload":)" + withNull + "}"), std::string::npos) << body;
  EXPECT_EQ(queueCount(), 0);
}

TEST_F(BatchSenderTest, WhatCannotBeCarriedIsRefusedBeforeTheSendAndTheRestGoes) {
  struct Row {
    const char* name;
    std::string payload;
    // An empty text leaves the event's own request id in place; only the last row replaces it.
    std::string requestId;
  };
  const Row rows[] = {
      {"not JSON", "not json", ""},
      {"a bare string", R"("text")", ""},
      {"trailing bytes", R"({"a":1} x)", ""},
      {"invalid UTF-8 in the payload", "{\"a\":\"\xff\"}", ""},
      {"empty", "", ""},
      {"invalid UTF-8 in the request id", "{}", "\xff"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    collector.clearRequests();
    storage.removeAll();
    auto events = queuedEvents(3);
    // The middle one of three events is spoiled, so the two messages sent must be the first and
    // the third, in their old order.
    events[1].payload = row.payload;
    if (!row.requestId.empty()) events[1].requestId = row.requestId;
    const std::int64_t before = terminalDrops(*transports);
    testing::OutcomeProbe probe;
    sender().send(events, probe.done());
    // The outcome counts what was delivered. The event left out shows only in the drop counter and
    // the log, and it leaves the queue with the others.
    EXPECT_EQ(probe.wait(), VernaloEventBatchOutcome::delivered(2));
    ASSERT_EQ(collector.requestsTo(kBundles).size(), 1u);
    const RecordedRequest request = collector.requestsTo(kBundles)[0];
    EXPECT_EQ(request.header("x-tremok-batch-count"), "2");
    const json::Json body = bodyOf(request);
    EXPECT_EQ(body["messages"][0]["requestId"], events[0].requestId);
    EXPECT_EQ(body["messages"][1]["requestId"], events[2].requestId);
    EXPECT_EQ(terminalDrops(*transports) - before, 1);
    EXPECT_EQ(queueCount(), 0);
  }
  // One line for each of the six rows; the log is not cleared between them.
  EXPECT_EQ(log.count("cannot be carried in a bundle"), 6);

  // Nothing carriable: nothing is sent.
  collector.clearRequests();
  auto events = queuedEvents(2);
  for (auto& event : events) event.payload = "[";
  testing::OutcomeProbe none;
  sender().send(events, none.done());
  EXPECT_EQ(none.wait(), VernaloEventBatchOutcome::refused(2));
  EXPECT_EQ(collector.requestCount(), 0u);
  EXPECT_EQ(queueCount(), 0);
}

TEST_F(BatchSenderTest, TwoSendersNeverShareAnEvent) {
  // The delay keeps a bundle out long enough for the other sender to meet events that are still in
  // flight.
  collector.answer(kBundles, ScriptedAnswer::reply(200).withDelay(200ms));
  const auto events = queuedEvents(4);
  testing::OutcomeProbe first;
  testing::OutcomeProbe second;
  // Both threads spin on this flag, so that their sends start as close together as possible.
  std::atomic<bool> go{false};
  std::thread a([&] {
    while (!go) std::this_thread::yield();
    sender().send(events, first.done());
  });
  std::thread b([&] {
    while (!go) std::this_thread::yield();
    // Three of the four events overlap, in another order. If this sender comes first, the other is
    // left with events[1] alone; if it comes last, nothing is left for it. Both ways each event
    // goes out once.
    sender().send({events[2], events[3], events[0]}, second.done());
  });
  go = true;
  a.join();
  b.join();
  // While a send is out, a selection that excludes the ids in flight finds only what is free.
  const auto selectable = storage.getEventsForBatch(lane().id(), 50, 0, inFlight.ids());
  for (const auto& event : selectable) {
    EXPECT_FALSE(inFlight.contains(event.id));
  }
  // Both sends must have settled before the requests are counted, or a bundle still on its way
  // would be missed.
  ASSERT_TRUE(first.wait());
  ASSERT_TRUE(second.wait());
  // The multiset keeps repeated ids and the set made from it does not, so a difference in size
  // means that an event was sent twice.
  std::multiset<std::string> carried;
  for (const auto& request : collector.requestsTo(kBundles)) {
    const json::Json body = bodyOf(request);
    for (const auto& message : body["messages"]) {
      carried.insert(message["requestId"].get<std::string>());
    }
  }
  std::set<std::string> distinct(carried.begin(), carried.end());
  EXPECT_EQ(carried.size(), distinct.size()) << "an event went out twice";
  EXPECT_EQ(carried.size(), 4u);
  EXPECT_EQ(queueCount(), 0);
  EXPECT_TRUE(inFlight.ids().empty());
}

TEST_F(BatchSenderTest, AnOldLaneDeliversWithoutApplyingItsAnswerAndNamesItsHost) {
  std::atomic<int> applied{0};
  // The counter is atomic because the hook may run on another thread. It has to stay at zero
  // through both sends.
  uploadClient.commonResponseFields = [&](const std::string&, std::uint64_t) { ++applied; };
  // The same collector under another app key: a lane of its own, whose events are stored and
  // counted under its own id.
  const VernaloLane old{collector.baseUrl(), "old-app-key"};
  const VernaloLaneChannel channel{old,     false,  std::nullopt, gate,    {},
                                   nullptr, &lanes, nullptr,      &storage};
  auto event = EventConverter::createBatchableEvent(APIEndpoint::Event(), "{}", old.id(),
                                                    kDefaultMaxEventAge);
  ASSERT_TRUE(storage.store(event).has_value());

  collector.answer(kBundles, ScriptedAnswer::reply(503));
  testing::OutcomeProbe kept;
  sender(channel).send({event}, kept.done());
  // The old lane's retrying transport tries five times, waiting on the clock between attempts.
  ASSERT_TRUE(eventually([&] {
    // The clock is manual, so a wait between two attempts ends only when the test moves it on.
    // Half-second steps are made until the outcome is there.
    clock->advance(500ms);
    return kept.count() == 1;
  }));
  EXPECT_EQ(collector.requestsTo(kBundles).size(), 5u);
  EXPECT_EQ(kept.wait(), VernaloEventBatchOutcome::kept(false));
  // For a lane that is not the current one the line also names the host, here the collector's
  // loopback address.
  EXPECT_EQ(log.count("Batch of 1 events kept after HTTP 503 in the lane of 127.0.0.1"), 1);

  collector.answer(kBundles, ScriptedAnswer::reply(200, R"({"sessionId":"OLD"})"));
  testing::OutcomeProbe delivered;
  // The 503 left the event in the queue, so the same one can be sent again and is now delivered.
  sender(channel).send({event}, delivered.done());
  EXPECT_EQ(delivered.wait(), VernaloEventBatchOutcome::delivered(1));
  EXPECT_EQ(storage.eventCount(old.id()).value().all, 0);
  // The answer carried a session id, which must not reach the state of the current lane.
  EXPECT_EQ(applied.load(), 0);
}

TEST(BatchMessagesTest, BodyAndCarriablePayloads) {
  const BatchMessages empty;
  EXPECT_EQ(empty.encode(), std::string(R"({"messages":[]})"));
  const BatchMessages two{
      {{"event", "R1", "T1", R"({"a":[1,null]})"}, {"error", "R2", "T2", "[]"}}};
  // Payloads are set into the envelope as they are, without quotes or escapes, and the messages
  // keep the order they were given in.
  EXPECT_EQ(two.encode(),
            std::string(R"({"messages":[{"type":"event","requestId":"R1","timestamp":"T1",)"
                        R"("payload":{"a":[1,null]}},{"type":"error","requestId":"R2",)"
                        R"("timestamp":"T2","payload":[]}]})"));
  EXPECT_TRUE(BatchMessages::isCarriable(" \n{}\t"));
  EXPECT_TRUE(BatchMessages::isCarriable("\xEF\xBB\xBF[1]"));
  // Valid JSON is not enough: "1" and "null" are refused because a payload has to be an object or
  // an array.
  for (const char* bad : {"", "1", "null", "{", "{}{}", "{\"a\":NaN}", "{'a':1}"}) {
    EXPECT_FALSE(BatchMessages::isCarriable(bad)) << bad;
  }
  // Depth is limited as well: 600 nested arrays are refused although they are well formed, and 500
  // are carried.
  EXPECT_FALSE(BatchMessages::isCarriable(std::string(600, '[') + std::string(600, ']')));
  EXPECT_TRUE(BatchMessages::isCarriable(std::string(500, '[') + std::string(500, ']')));
}

}  // namespace
}  // namespace vernalo
