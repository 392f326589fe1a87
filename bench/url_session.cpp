// Requests per second of UrlSession against the test collector on loopback, beside the same load
// sent through one reused curl easy handle: the ratio of the two is the session's own overhead
// (network thread hand-off, delegate queue, header parsing, metrics).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <future>
#include <string>

#include "platform/net/UrlSession.hpp"
#include "support/TestCollector.hpp"

namespace {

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

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same load through curl's easy interface directly, one reused handle (arg 0: http, 1: https).
void BM_CurlEasySequential(benchmark::State& state) {
  bool https = state.range(0) != 0;
  auto& server = collector(https);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_blob anchor{};
  const auto& pem = TestCollector::certificates().rootCa.pem;
  anchor.data = const_cast<char*>(pem.data());
  anchor.len = pem.size();
  anchor.flags = CURL_BLOB_COPY;
  curl_easy_setopt(easy, CURLOPT_URL, server.url(kPath).c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &anchor);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(kBody.size()));
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.data());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  for (auto _ : state) {
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      state.SkipWithError("request failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurlEasySequential)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

}  // namespace
