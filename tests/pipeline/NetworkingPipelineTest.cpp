/*
 * Runs a pipeline against stages that record their calls and a local collector, and checks the
 * order of the passes, the requests that reach the collector and the outcome the caller is given.
 * A fixture test creates its stages first and then calls pipeline(), which copies the list built
 * so far. The stages write to one shared journal, while their fields script who answers, parks the
 * request or takes a 401. Parked callbacks stay in the stage until the test calls them, so the
 * test picks the moment at which a run goes on. The closing tests call the retry marker check and
 * the URL builder directly, without a pipeline.
 */
#include "pipeline/NetworkingPipeline.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "core/storage/Storage.hpp"
#include "pipeline/PipelineTestSupport.hpp"
#include "pipeline/RequestBuilder.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

// Everything the stages of one test saw, in order: "<stage>.<operation>".
class Journal {
 public:
  void note(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so a test can compare it while a stage on another thread
  // may still be writing.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A stage that writes down each call; willSend counts its passes in the header "x-<name>".
class RecordingStage : public Interceptor {
 public:
  RecordingStage(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}

  // Left empty, the stage declines and the next one is asked. A failure counts as an answer too.
  std::optional<TransportResult> answer;  // given by shortCircuit
  bool parks = false;                     // hold takes the request
  bool takesUnauthorized = false;         // handleUnauthorized takes the decision
  // Written by hold without the lock. The tests take both callbacks straight after execute
  // returns, which works because the hold pass runs inside that call.
  Resume parkedResume;
  Keep parkedKeep;

  // The decision arrives on the pipeline's queue while the test polls for it.
  bool hasPendingDecide() {
    std::lock_guard lock(mutex_);
    return pendingDecide_ != nullptr;
  }
  Decide takePendingDecide() {
    std::lock_guard lock(mutex_);
    // Leaves null behind, so in a test that loops, hasPendingDecide cannot report the decision of
    // the round before.
    return std::exchange(pendingDecide_, nullptr);
  }

  platform::UrlRequest willSend(platform::UrlRequest request) override {
    journal_.note(name_ + ".willSend");
    const std::string header = "x-" + name_;
    // A missing header counts as 0, so the first pass writes "1" and a pass over the same request
    // after a resume writes "2". The number that reaches the collector thus tells how often
    // willSend ran.
    request.setValue(std::to_string(std::stoi(request.value(header).value_or("0")) + 1), header);
    return request;
  }
  std::optional<TransportResult> shortCircuit(const platform::UrlRequest&) override {
    journal_.note(name_ + ".shortCircuit");
    return answer;
  }
  bool hold(const platform::UrlRequest&, Resume resume, Keep keep) override {
    journal_.note(name_ + ".hold");
    // The call is noted before this check, so a stage that declines still shows up in the journal.
    // The same goes for handleUnauthorized.
    if (!parks) return false;
    parkedResume = std::move(resume);
    parkedKeep = std::move(keep);
    return true;
  }
  bool handleUnauthorized(const platform::UrlRequest&, Decide decide) override {
    journal_.note(name_ + ".handleUnauthorized");
    if (!takesUnauthorized) return false;
    std::lock_guard lock(mutex_);
    pendingDecide_ = std::move(decide);
    return true;
  }
  TransportAnswer didReceive(TransportAnswer answer) override {
    journal_.note(name_ + ".didReceive");
    return answer;
  }
  void didReceive(const SimplifiedAPIError&, const platform::UrlRequest&) override {
    journal_.note(name_ + ".didReceiveError");
  }

 private:
  std::string name_;
  // Held by reference: the journal has to outlive every call into the stage.
  Journal& journal_;
  // Guards pendingDecide_ only; the scripted fields are set by the test before it starts a run.
  std::mutex mutex_;
  Decide pendingDecide_;
};

// Builds a successful result whatever the status is, so a 500 made here is still an answer and not
// a failure. The body "early" tells it apart from what the collector sends.
TransportResult syntheticAnswer(const platform::UrlRequest& request, int status) {
  return TransportAnswer{"early", platform::HttpUrlResponse(request.url(), status)};
}

class NetworkingPipelineTest : public NeighboursTest {
 protected:
  // The order of these calls is the order of the stages in the pipeline. The fixture keeps a
  // reference as well, so a test may ignore the returned one.
  std::shared_ptr<RecordingStage> stage(const std::string& name) {
    auto made = std::make_shared<RecordingStage>(name, journal);
    stages.push_back(made);
    return made;
  }
  // Takes the stages made so far; one created after this call is not part of the returned
  // pipeline.
  std::shared_ptr<NetworkingPipeline> pipeline() {
    std::vector<std::shared_ptr<Interceptor>> list(stages.begin(), stages.end());
    return NetworkingPipeline::make(std::move(list), transport, kept);
  }

  Journal journal;
  std::vector<std::shared_ptr<RecordingStage>> stages;
  TestCollector collector;
  std::shared_ptr<TransportProtocol> transport = std::make_shared<URLSessionTransport>(
      std::string_view("x"), std::nullopt, platform::UrlSessionConfiguration{});
};

// b's 202 ends the asking, so c's 500 is never fetched and "c.shortCircuit" is missing from the
// journal. The answer pass still covers all three stages, including c, which lies behind the one
// that answered.
TEST_F(NetworkingPipelineTest, FirstShortCircuitWinsAndEveryStageSeesTheAnswer) {
  auto a = stage("a");
  auto b = stage("b");
  auto c = stage("c");
  const auto request = post(collector.url("/sdk/events"));
  b->answer = syntheticAnswer(request, 202);
  c->answer = syntheticAnswer(request, 500);
  ResultProbe probe;
  pipeline()->execute(request, probe.completion());

  // Answered early: on the caller's thread, before execute returned.
  ASSERT_EQ(probe.count(), 1u);
  EXPECT_EQ(probe.thread(), std::this_thread::get_id());
  auto result = probe.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->response.statusCode(), 202);
  EXPECT_EQ(result->body, "early");
  EXPECT_EQ(
      journal.entries(),
      (std::vector<std::string>{"a.willSend", "b.willSend", "c.willSend", "a.shortCircuit",
                                "b.shortCircuit", "a.didReceive", "b.didReceive", "c.didReceive"}));
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST_F(NetworkingPipelineTest, AnEarlyFailureReachesEveryStageAndTheCaller) {
  auto a = stage("a");
  auto b = stage("b");
  // A failure ends the asking just as an answer does, but it is handed to the error hook instead
  // of the answer hook.
  b->answer = std::unexpected(SimplifiedAPIError::invalidResponse());
  ResultProbe probe;
  pipeline()->execute(post(collector.url("/sdk/events")), probe.completion());
  auto result = probe.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::invalidResponse);
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"a.willSend", "b.willSend", "a.shortCircuit",
                                      "b.shortCircuit", "a.didReceiveError", "b.didReceiveError"}));
}

// b parks the run in the hold pass. After resume, willSend runs again for a, b and c, the
// short-circuit pass is not repeated, and the hold pass continues with c, so neither a nor b is
// asked to hold a second time.
TEST_F(NetworkingPipelineTest, ResumeRunsEveryWillSendAgainAndGoesOnAtTheNextStage) {
  auto a = stage("a");
  auto b = stage("b");
  auto c = stage("c");
  b->parks = true;
  ResultProbe probe;
  auto run = pipeline();
  run->execute(post(collector.url("/sdk/events")), probe.completion());
  run.reset();  // the parked run keeps its pipeline alive
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"a.willSend", "b.willSend", "c.willSend", "a.shortCircuit",
                                      "b.shortCircuit", "c.shortCircuit", "a.hold", "b.hold"}));
  journal.clear();
  // Were b asked again, it would now let the request through, and the extra "b.hold" would show in
  // the journal instead of the run parking once more.
  b->parks = false;
  // Taken once only: a second call of either callback is ignored.
  auto resume = std::exchange(b->parkedResume, nullptr);
  // Emptying the stage's fields also matters for ownership: the parked run keeps the pipeline
  // alive and the pipeline holds the stage, so callbacks left in b would form a reference cycle.
  auto keep = std::exchange(b->parkedKeep, nullptr);
  resume();
  resume();
  keep();
  auto result = probe.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->response.statusCode(), 200);
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"a.willSend", "b.willSend", "c.willSend", "c.hold",
                                      "a.didReceive", "b.didReceive", "c.didReceive"}));
  ASSERT_EQ(collector.requestCount(), 1u);
  const auto sent = collector.requests()[0];
  // One willSend pass in execute and one after the first resume make "2"; a second resume that
  // took effect would show as another request or a higher count.
  for (const char* header : {"x-a", "x-b", "x-c"}) EXPECT_EQ(sent.header(header), "2") << header;
  // The keep call came after resume, so it must not have stored anything.
  EXPECT_TRUE(kept->kept().empty());
}

// The reverse order of the test before: keep comes first and settles the run, so the later resume
// sends nothing. The caller gets a successful result marked by a header, not an error.
TEST_F(NetworkingPipelineTest, KeepHandsTheParkedCopyToTheKeptRequests) {
  auto a = stage("a");
  a->parks = true;
  ResultProbe probe;
  pipeline()->execute(post(collector.url("/sdk/events"), R"({"n":1})"), probe.completion());
  auto keep = std::exchange(a->parkedKeep, nullptr);
  auto resume = std::exchange(a->parkedResume, nullptr);
  keep();
  resume();
  auto result = probe.wait();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->response.value("x-tremok-queue-reason"), "kept");
  ASSERT_EQ(kept->kept().size(), 1u);
  EXPECT_EQ(kept->kept()[0].body(), R"({"n":1})");
  // The copy is the request as the one willSend pass left it; keeping it does not run the pass
  // again.
  EXPECT_EQ(kept->kept()[0].value("x-a"), "1");
  EXPECT_EQ(collector.requestCount(), 0u);
  // No didReceive pass for a kept request.
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"a.willSend", "a.shortCircuit", "a.hold"}));
}

// The header name matches in any letter case, but the value has to be exactly "1": "01", "true"
// and "2" leave the 401 as it is, with one send.
TEST_F(NetworkingPipelineTest, AMarkedUnauthorisedAnswerIsSentOnceMoreWithoutAuthorization) {
  struct Case {
    const char* name;
    const char* value;
    // Requests the collector sees: 1 for no resend, 2 for the first send and one resend.
    std::size_t sends;
  };
  const Case cases[] = {
      {"x-tremok-internal-auth-retry", "1", 2},    {"X-Tremok-Internal-Auth-Retry", "1", 2},
      {"X-TREMOK-INTERNAL-AUTH-RETRY", "1", 2},    {"x-tremok-internal-auth-retry", "01", 1},
      {"x-tremok-internal-auth-retry", "true", 1}, {"x-tremok-internal-auth-retry", "2", 1},
  };
  for (const auto& c : cases) {
    collector.clearRequests();
    // The script stays in place for the resend, so the second answer is a marked 401 as well.
    // Exactly two sends therefore also show that a run resends at most once.
    collector.answer("/sdk/events", ScriptedAnswer::reply(401).withHeader(c.name, c.value));
    auto request = post(collector.url("/sdk/events"));
    request.setValue("Bearer old", "Authorization");
    std::atomic<int> answered{0};
    ResultProbe probe;
    // No stages here, so the marker alone decides. The middle callback runs once per transport
    // answer, including the 401 that leads to the resend, which is why its count equals the sends.
    NetworkingPipeline::make({}, transport)
        ->execute(
            request, [&](const VernaloTransportSendAnswer&) { ++answered; }, probe.completion());
    auto result = probe.wait();
    ASSERT_TRUE(result) << c.name << "=" << c.value;
    EXPECT_EQ(result->response.statusCode(), 401);
    ASSERT_EQ(collector.requestCount(), c.sends) << c.name << "=" << c.value;
    EXPECT_EQ(answered.load(), static_cast<int>(c.sends));
    const auto sent = collector.requests();
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer old");
    if (c.sends == 2) {
      EXPECT_FALSE(sent[1].hasHeader("Authorization"));
    }
    for (const auto& one : sent) EXPECT_FALSE(one.hasHeader("x-tremok-internal-auth-retry"));
  }
}

// a is asked first and declines, b takes the decision, and c is never asked although it would take
// it too.
TEST_F(NetworkingPipelineTest, TheStageThatTakesTheUnauthorisedAnswerDecides) {
  auto a = stage("a");
  auto b = stage("b");
  auto c = stage("c");
  b->takesUnauthorized = true;
  c->takesUnauthorized = true;
  collector.answer("/sdk/events",
                   ScriptedAnswer::reply(401).withHeader("x-tremok-internal-auth-retry", "1"));
  for (const bool again : {false, true}) {
    collector.clearRequests();
    journal.clear();
    ResultProbe probe;
    pipeline()->execute(post(collector.url("/sdk/events")), probe.completion());
    ASSERT_TRUE(eventually([&] { return b->hasPendingDecide(); }));
    // The caller hears nothing until the stage has decided.
    EXPECT_EQ(probe.count(), 0u);
    auto decide = b->takePendingDecide();
    decide(again);
    auto result = probe.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->response.statusCode(), 401);
    EXPECT_EQ(result->response.value("x-tremok-internal-auth-retry"), "1");
    // The answer carries the marker "1" in both rounds, yet decide(false) leaves it at one send: a
    // stage that takes the decision overrides the marker.
    EXPECT_EQ(collector.requestCount(), again ? 2u : 1u);
    const auto entries = journal.entries();
    // With again set, the resend gets a 401 too, but that one goes to the caller without asking b
    // a second time.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "b.handleUnauthorized"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "c.handleUnauthorized"), 0);
    // The resend runs willSend again but not the hold pass.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "a.willSend"), again ? 2 : 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "a.hold"), 1);
  }
}

TEST_F(NetworkingPipelineTest, ATransportErrorReachesEveryStageAsTheCallersFailure) {
  stage("a");
  ResultProbe probe;
  // Nothing listens on port 9 of the loopback.
  pipeline()->execute(post("http://127.0.0.1:9/sdk/events"), probe.completion());
  auto result = probe.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), SimplifiedAPIError::Kind::networkError);
  // Read right after the caller has its failure, so the stage's hook has to run before the
  // completion does.
  EXPECT_EQ(journal.entries().back(), "a.didReceiveError");
}

// A stage that answers later (as the queueing stages do after the disk), keeping its answer for the
// test, and writes down what its failure hook was given.
class LaterStage : public Interceptor {
 public:
  explicit LaterStage(bool readsFailures) : readsFailures_(readsFailures) {}
  // Returning true takes the request; the run then stays open until the test calls the stored
  // callback.
  bool answerLater(const platform::UrlRequest&, Answer answer) override {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    return true;
  }
  // Runs when the outcome is a failure. An untouched failedUrl stays "", which separates "not
  // called" from "called with a request that has no URL".
  void didReceive(const SimplifiedAPIError&, const platform::UrlRequest& request) override {
    std::lock_guard lock(mutex_);
    failedUrl = request.url() ? request.url()->path() : "none";
    failedBody = request.body().has_value();
  }
  // Decides how much of the request the failure hook gets after a later answer: with true it has
  // its URL, with false not even that. The body is absent in both cases.
  bool readsFailedRequests() const override { return readsFailures_; }
  Answer take() {
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, nullptr);
  }

  std::string failedUrl;  // the path of the failure hook's request; "none" without URL
  bool failedBody = false;

 private:
  const bool readsFailures_;
  std::mutex mutex_;
  Answer answer_;
};

// The completion gets the request when the transport or an immediate answer ends the run, and null
// when a later answer does, whether that is a success or a failure.
TEST_F(NetworkingPipelineTest, ARunTellsWhichRequestItsOutcomeIsOfAndALaterAnswerKeepsNone) {
  struct Case {
    const char* what;
    bool early;             // the first stage answers at once
    bool later;             // a stage answers later (else the transport answers)
    bool laterFails;        // the later answer is a failure
    bool readsFailures;     // the later stage reads the request of a failure
    bool toldRequest;       // the completion is told the request
    const char* failedUrl;  // what the failure hook saw ("" when not called)
  };
  const Case cases[] = {
      {"the transport answers", false, false, false, false, true, ""},
      {"a stage answers at once", true, false, false, false, true, ""},
      {"a stage answers later", false, true, false, false, false, ""},
      {"a later failure, no stage reads it", false, true, true, false, false, "none"},
      {"a later failure a stage reads", false, true, true, true, false, "/sdk/events"},
  };
  // New stages for each row, so failedUrl starts empty and no answer is left over from the row
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = std::make_shared<RecordingStage>("a", journal);
    if (c.early) a->answer = syntheticAnswer(post(collector.url("/sdk/events")), 202);
    auto later = std::make_shared<LaterStage>(c.readsFailures);
    std::vector<std::shared_ptr<Interceptor>> list{a};
    if (c.later) list.push_back(later);
    auto run = NetworkingPipeline::make(std::move(list), transport, kept);
    std::mutex mutex;
    std::optional<TransportResult> outcome;
    std::optional<platform::UrlRequest> told;
    run->executeWithRequest(post(collector.url("/sdk/events"), R"({"n":1})"),
                            [&](TransportResult result, const platform::UrlRequest* request) {
                              std::lock_guard lock(mutex);
                              outcome = std::move(result);
                              // Copied inside the callback, so the checks below do not depend on
                              // how long the pointer stays valid.
                              if (request) told = *request;
                            });
    // Drops the test's own reference while the run is open; the outcome has to arrive all the
    // same.
    run.reset();
    if (c.later) {
      // No polling needed: answerLater was already called by the time executeWithRequest returned.
      auto answer = later->take();
      ASSERT_TRUE(answer);
      answer(c.laterFails ? TransportResult(std::unexpected(SimplifiedAPIError::invalidResponse()))
                          : syntheticAnswer(post(collector.url("/sdk/events")), 202));
    }
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return outcome.has_value();
    }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(told.has_value(), c.toldRequest);
    if (told) {
      // The request as the stages left it, body and all, ready to be kept again.
      EXPECT_EQ(told->body(), R"({"n":1})");
      EXPECT_EQ(told->value("x-a"), "1");
    }
    // In rows without a later answer this stage is not in the pipeline at all, so "" is expected
    // there.
    EXPECT_EQ(later->failedUrl, c.failedUrl);
    EXPECT_FALSE(later->failedBody) << "a later answer's failure never holds the body";
    journal.clear();
  }
}

TEST(InternalAuthRetrySignalTest, TheFirstMatchingNameDecides) {
  using platform::HttpHeaders;
  HttpHeaders firstWins;
  firstWins.add("X-Tremok-Internal-Auth-Retry", "0");
  EXPECT_FALSE(NetworkingPipeline::hasInternalAuthRetrySignal(firstWins));
  // An unrelated header in front does not stop the search, and mixed case in the name still
  // matches.
  EXPECT_TRUE(NetworkingPipeline::hasInternalAuthRetrySignal(
      HttpHeaders{{"Retry-After", "5"}, {"x-TREMOK-internal-auth-retry", "1"}}));
  // The value "1" counts only under the marker's own name.
  EXPECT_FALSE(NetworkingPipeline::hasInternalAuthRetrySignal(HttpHeaders{{"Retry-After", "1"}}));
}

TEST(RequestBuilderTest, JoinsBaseAndPathWithExactlyOneSlash) {
  TestSandbox sandbox;
  const Endpoint events = APIEndpoint::Event();
  struct Case {
    std::optional<std::string> lane;
    std::optional<std::string> stored;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"https://a.example", "https://stored.example", "https://a.example/sdk/events"},
      {"https://a.example/", std::nullopt, "https://a.example/sdk/events"},
      {"https://a.example:8443/api/v2//", std::nullopt, "https://a.example:8443/api/v2/sdk/events"},
      {std::nullopt, "https://stored.example/v1", "https://stored.example/v1/sdk/events"},
      {std::nullopt, "https://stored.example/v1/", "https://stored.example/v1/sdk/events"},
      {std::nullopt, "", "/sdk/events"},
      {std::nullopt, std::nullopt, "/sdk/events"},
      {"https://bad host", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      Storage::set(StorageKey::apiBaseUrl, *c.stored);
    } else {
      // Clears what an earlier row stored; otherwise the row without a stored base would only
      // repeat the row with the empty string before it.
      Storage::remove(StorageKey::apiBaseUrl);
    }
    auto url = RequestBuilder::makeURL(events, c.lane);
    ASSERT_EQ(url.has_value(), c.url.has_value()) << c.lane.value_or("-");
    if (url) {
      EXPECT_EQ(url->absoluteString(), *c.url);
    }
  }
}

}  // namespace
}  // namespace vernalo::testing
