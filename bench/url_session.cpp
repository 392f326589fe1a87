// Requests per second of UrlSession against the test collector on loopback, beside the same load
// sent through one reused curl easy handle: the ratio of the two is the session's own overhead
// (network thread hand-off, delegate queue, header parsing, metrics).
//
// The *BesideCurl* benchmarks interleave rounds of the session and of bare curl against a lean
// server (LeanHttpServer.hpp) inside one benchmark, so both meet the same machine load; their
// counters carry each side's time per request, the time the session adds and the ratio.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <functional>
#include <future>
#include <semaphore>
#include <string>
#include <vector>

#include "CurlReference.hpp"
#include "CurlWorkerReference.hpp"
#include "LeanHttpServer.hpp"

#include "platform/net/UrlSession.hpp"
#include "support/common/TestCollector.hpp"

namespace {

using vernalo::bench::LeanHttpServer;
using vernalo::platform::DataTaskOutcome;
using vernalo::platform::Url;
using vernalo::platform::UrlRequest;
using vernalo::platform::UrlSession;
using vernalo::platform::UrlSessionConfiguration;
using vernalo::test::ScriptedAnswer;
using vernalo::test::TestCollector;

const std::string kBody(256, 'e');
constexpr const char* kPath = "/sdk/ingest/bundles";

TestCollector& collector(bool https) {
  static TestCollector* plain = [] {
    auto* c = new TestCollector(TestCollector::Mode::http);
    c->answer(kPath, ScriptedAnswer::reply(200, R"({"ok":true})"));
    return c;
  }();
  static TestCollector* secure = [] {
    auto* c = new TestCollector(TestCollector::Mode::https);
    c->answer(kPath, ScriptedAnswer::reply(200, R"({"ok":true})"));
    return c;
  }();
  return https ? *secure : *plain;
}

UrlRequest benchRequest(const TestCollector& server) {
  UrlRequest request(*Url::parse(server.url(kPath)));
  request.setMethod("POST");
  request.setValue("application/json", "Content-Type");
  request.setBody(kBody);
  return request;
}

// One request at a time through a UrlSession (arg 0: http, 1: https).
void BM_UrlSessionSequential(benchmark::State& state) {
  bool https = state.range(0) != 0;
  auto& server = collector(https);
  UrlSessionConfiguration configuration;
  configuration.additionalTrustAnchorsPem = {TestCollector::certificates().rootCa.pem};
  auto session = UrlSession::make(configuration);
  auto request = benchRequest(server);
  for (auto _ : state) {
    std::promise<DataTaskOutcome> done;
    session->send(request,
                  [&done](DataTaskOutcome outcome) { done.set_value(std::move(outcome)); });
    auto outcome = done.get_future().get();
    if (!outcome || outcome->response.statusCode() != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlSessionSequential)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// `state.range(1)` requests in flight at once through one UrlSession.
void BM_UrlSessionConcurrent(benchmark::State& state) {
  bool https = state.range(0) != 0;
  auto inFlight = static_cast<int>(state.range(1));
  auto& server = collector(https);
  UrlSessionConfiguration configuration;
  configuration.additionalTrustAnchorsPem = {TestCollector::certificates().rootCa.pem};
  auto session = UrlSession::make(configuration);
  auto request = benchRequest(server);
  for (auto _ : state) {
    std::vector<std::future<DataTaskOutcome>> futures;
    std::vector<std::promise<DataTaskOutcome>> promises(inFlight);
    for (auto& promise : promises) {
      futures.push_back(promise.get_future());
      session->send(request,
                    [&promise](DataTaskOutcome outcome) { promise.set_value(std::move(outcome)); });
    }
    for (auto& future : futures) {
      if (!future.get()) state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * inFlight);
}
BENCHMARK(BM_UrlSessionConcurrent)->Args({0, 8})->UseRealTime()->MinTime(2.0);

// The same load through curl's easy interface directly, one reused handle (arg 0: http, 1: https).
void BM_CurlEasySequential(benchmark::State& state) {
  bool https = state.range(0) != 0;
  auto& server = collector(https);
  vernalo::bench::ReusedCurlPost curl(
      server.url(kPath), kBody, https ? TestCollector::certificates().rootCa.pem : std::string());
  for (auto _ : state) {
    if (!curl.perform()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlEasySequential)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// ---- Beside bare curl, against the lean server ----

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

LeanHttpServer& leanServer() {
  static auto* server = new LeanHttpServer();
  return *server;
}

// A body of 50 typical events, about 70 KB.
const std::string& fiftyEventBody() {
  static const std::string body = [] {
    std::string text = "{\"events\":[";
    for (int i = 0; i < 50; ++i) {
      if (i > 0) text += ',';
      text += R"({"name":"screen_view","id":")" + std::to_string(1000000 + i) +
              R"(","timestamp":"2026-12-14T15:09:48.123Z","parameters":{"screen":")" +
              std::string(1300, 's') + R"("}})";
    }
    return text + "]}";
  }();
  return body;
}

UrlRequest leanRequest(const std::string& body) {
  UrlRequest request(*Url::parse(leanServer().url(kPath)));
  request.setMethod("POST");
  request.setValue("application/json", "Content-Type");
  request.setBody(body);
  return request;
}

// Sends the requests of `requests` from `first` on, `count` at once, through `session` and waits
// for all of them. The requests were copied beforehand (a caller builds its request and hands it
// over; copying a 70 KB body is not the session's work).
bool sessionRound(UrlSession& session, std::vector<UrlRequest>& requests, std::size_t first,
                  int count) {
  std::atomic<int> left{count};
  std::atomic<bool> failed{false};
  std::binary_semaphore done(0);
  for (int i = 0; i < count; ++i) {
    session.send(std::move(requests[first + i]), [&](DataTaskOutcome outcome) {
      if (!outcome || outcome->response.statusCode() != 200) failed = true;
      if (left.fetch_sub(1) == 1) done.release();
    });
  }
  done.acquire();
  return !failed;
}

// Runs every handle of `posts` at once on `multi` until all finished.
bool multiRound(CURLM* multi, std::vector<std::unique_ptr<vernalo::bench::ReusedCurlPost>>& posts) {
  for (auto& post : posts) curl_multi_add_handle(multi, post->easy());
  int running = static_cast<int>(posts.size());
  bool ok = true;
  while (running > 0) {
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) ok = false;
    }
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& post : posts) curl_multi_remove_handle(multi, post->easy());
  return ok;
}

// Both sides' times, round by round (a round: the same requests on each side, one after the
// other).
struct BesideRounds {
  std::vector<Seconds> session;
  std::vector<Seconds> curl;

  void add(Seconds sessionRound, Seconds curlRound) {
    session.push_back(sessionRound);
    curl.push_back(curlRound);
  }
};

Seconds median(std::vector<Seconds> rounds) {
  if (rounds.empty()) return Seconds{0};
  auto middle = rounds.begin() + static_cast<std::ptrdiff_t>(rounds.size() / 2);
  std::nth_element(rounds.begin(), middle, rounds.end());
  return *middle;
}

// Per request: each side's mean time, what the session adds and the ratio; and the same from
// each side's median round (`median_*`), which a loaded machine's preemptions, landing in a few
// rounds of either side, move far less than the means.
void reportBeside(benchmark::State& state, const BesideRounds& rounds, double requestsPerRound) {
  Seconds session{0};
  Seconds curl{0};
  for (auto round : rounds.session) session += round;
  for (auto round : rounds.curl) curl += round;
  const double requests = requestsPerRound * static_cast<double>(rounds.session.size());
  state.counters["session_us"] = session.count() / requests * 1e6;
  state.counters["curl_us"] = curl.count() / requests * 1e6;
  state.counters["added_us"] = (session - curl).count() / requests * 1e6;
  state.counters["ratio"] = session / curl;
  const Seconds sessionMedian = median(rounds.session);
  const Seconds curlMedian = median(rounds.curl);
  state.counters["median_session_us"] = sessionMedian.count() / requestsPerRound * 1e6;
  state.counters["median_curl_us"] = curlMedian.count() / requestsPerRound * 1e6;
  state.counters["median_added_us"] = (sessionMedian - curlMedian).count() / requestsPerRound * 1e6;
  state.counters["median_ratio"] = sessionMedian / curlMedian;
}

// Sends `requests` one after another, each from the completion of the one before, as a client
// that answers one request with the next (a split batch, a chained upload) does, and waits once
// for the last: the session's own cost per request, without the caller's wake-up each time.
bool chainedRound(UrlSession& session, std::vector<UrlRequest>& requests) {
  std::atomic<bool> failed{false};
  std::binary_semaphore done(0);
  std::function<void(std::size_t)> sendFrom = [&](std::size_t at) {
    session.send(std::move(requests[at]), [&, at](DataTaskOutcome outcome) {
      if (!outcome || outcome->response.statusCode() != 200) failed = true;
      if (at + 1 < requests.size()) {
        sendFrom(at + 1);
      } else {
        done.release();
      }
    });
  };
  sendFrom(0);
  done.acquire();
  return !failed;
}

// Sequential POSTs of `body`: each iteration is a round of 50 through a UrlSession, sent by
// `sessionRound`, then 50 through the bare reference `Reference` (one reused curl easy handle,
// or one on a thread of its own).
template <class Reference = vernalo::bench::ReusedCurlPost, class Round>
void sequentialBeside(benchmark::State& state, Round sessionRound,
                      const std::string& body = kBody) {
  constexpr int kRound = 50;
  auto session = UrlSession::make();
  const auto request = leanRequest(body);
  Reference easy(leanServer().url(kPath), body);
  std::vector<UrlRequest> requests(kRound, request);
  sessionRound(*session, requests);  // connections open, caches warm
  for (int i = 0; i < kRound; ++i) easy.perform();
  BesideRounds rounds;
  for (auto _ : state) {
    requests.assign(kRound, request);
    auto start = Clock::now();
    if (!sessionRound(*session, requests)) state.SkipWithError("session request failed");
    auto middle = Clock::now();
    for (int i = 0; i < kRound; ++i) {
      if (!easy.perform()) state.SkipWithError("curl request failed");
    }
    auto end = Clock::now();
    rounds.add(middle - start, end - middle);
  }
  reportBeside(state, rounds, kRound);
}

template <class Round>
void sequentialBesideCurlEasy(benchmark::State& state, Round sessionRound,
                              const std::string& body = kBody) {
  sequentialBeside(state, sessionRound, body);
}

// The caller waits for each answer before it sends the next: it pays the wake-up of its own
// thread each time, which curl's synchronous call does not.
bool oneAtATime(UrlSession& session, std::vector<UrlRequest>& requests) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (!sessionRound(session, requests, i, 1)) return false;
  }
  return true;
}

void BM_SequentialPostBesideCurlEasy(benchmark::State& state) {
  sequentialBesideCurlEasy(state, oneAtATime);
}
BENCHMARK(BM_SequentialPostBesideCurlEasy)->UseRealTime()->MinTime(3.0);

// The same with bodies of 50 typical events (~70 KB): what the session adds that grows with the
// body.
void BM_SequentialFiftyEventPostBesideCurlEasy(benchmark::State& state) {
  sequentialBesideCurlEasy(state, oneAtATime, fiftyEventBody());
}
BENCHMARK(BM_SequentialFiftyEventPostBesideCurlEasy)->UseRealTime()->MinTime(3.0);

// The same two loads beside curl driven by a thread of its own while the caller waits (arg 0:
// 256 B, 1: ~70 KB): what any hand-off to a network thread costs is on both sides, so `added_us`
// is the session's own work and `ratio` how far it is from the bare hand-off. (Beside the plain
// easy handle above, the hand-off alone is most of what the session adds: the caller's wake-up.)
void BM_SequentialPostBesideCurlOnAWorker(benchmark::State& state) {
  sequentialBeside<vernalo::bench::CurlOnAWorker>(state, oneAtATime,
                                                  state.range(0) != 0 ? fiftyEventBody() : kBody);
}
BENCHMARK(BM_SequentialPostBesideCurlOnAWorker)->Arg(0)->Arg(1)->UseRealTime()->MinTime(3.0);

// Each request is sent from the completion of the one before.
void BM_ChainedPostBesideCurlEasy(benchmark::State& state) {
  sequentialBesideCurlEasy(state, chainedRound);
}
BENCHMARK(BM_ChainedPostBesideCurlEasy)->UseRealTime()->MinTime(3.0);

// 50-event bodies (~70 KB), 8 in flight: each iteration is 8 rounds of 8 through a UrlSession, then
// 8 rounds of 8 through curl multi with 8 reused easy handles.
void BM_FiftyEventBodiesEightInFlightBesideCurlMulti(benchmark::State& state) {
  constexpr int kInFlight = 8;
  constexpr int kRounds = 8;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto session = UrlSession::make();
  const auto request = leanRequest(fiftyEventBody());
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 32L);
  std::vector<std::unique_ptr<vernalo::bench::ReusedCurlPost>> posts;
  for (int i = 0; i < kInFlight; ++i)
    posts.push_back(std::make_unique<vernalo::bench::ReusedCurlPost>(leanServer().url(kPath),
                                                                     fiftyEventBody()));
  std::vector<UrlRequest> requests(kRounds * kInFlight, request);
  for (int i = 0; i < kRounds; ++i) {
    sessionRound(*session, requests, i * kInFlight, kInFlight);
    multiRound(multi, posts);
  }
  BesideRounds rounds;
  std::size_t sessionConnections = 0;
  std::size_t curlConnections = 0;
  for (auto _ : state) {
    requests.assign(kRounds * kInFlight, request);
    const std::size_t before = leanServer().connections();
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      if (!sessionRound(*session, requests, i * kInFlight, kInFlight)) {
        state.SkipWithError("session failed");
      }
    }
    auto middle = Clock::now();
    const std::size_t between = leanServer().connections();
    for (int i = 0; i < kRounds; ++i) {
      if (!multiRound(multi, posts)) state.SkipWithError("curl failed");
    }
    auto end = Clock::now();
    sessionConnections += between - before;
    curlConnections += leanServer().connections() - between;
    rounds.add(middle - start, end - middle);
  }
  posts.clear();
  curl_multi_cleanup(multi);
  // Connections opened while timed: none once both sides hold theirs open.
  state.counters["session_new_connections"] = static_cast<double>(sessionConnections);
  state.counters["curl_new_connections"] = static_cast<double>(curlConnections);
  reportBeside(state, rounds, kRounds * kInFlight);
}
BENCHMARK(BM_FiftyEventBodiesEightInFlightBesideCurlMulti)->UseRealTime()->MinTime(3.0);

}  // namespace
