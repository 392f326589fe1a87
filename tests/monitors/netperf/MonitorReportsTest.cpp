// What the monitor reports for the host's requests through URL sessions, and what it leaves alone.

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "monitors/netperf/MonitorFixture.hpp"
#include "monitors/netperf/NPMCompositeSessionDelegate.hpp"
#include "monitors/netperf/NPMURLSessionSwizzlers.hpp"
#include "platform/net/UrlSessionMethods.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using platform::DataTaskOutcome;
using platform::UrlSession;

std::uint64_t wallMilliseconds(platform::Clock::WallTime time) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

std::set<std::string> keysOf(const json::Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

TEST_F(MonitorTest, AHostGetIsReportedOnceWithItsSanitisedUrlAndNoUnsetOptional) {
  auto session = UrlSession::make();
  const auto opened = clock->now();
  Awaited<DataTaskOutcome> done;
  auto task = session->dataTask(requestFor(hostUrl("/items/list?page=2#top")), done.completion());
  clock->advance(250ms);
  task->resume();
  auto outcome = done.get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->body, "hello");

  auto metrics = reports(1);
  ASSERT_EQ(metrics.size(), 1u);
  const auto& metric = metrics[0];
  EXPECT_EQ(keysOf(metric), (std::set<std::string>{"duration", "requestStartTimestamp", "url",
                                                   "method", "customAttributes", "responseCode",
                                                   "requestPayloadSize", "responsePayloadSize"}));
  EXPECT_EQ(metric["url"], hostUrl("/items/list"));
  EXPECT_EQ(metric["method"], "Get");
  EXPECT_EQ(metric["customAttributes"], json::Json::object());
  EXPECT_EQ(metric["responseCode"], 200);
  EXPECT_EQ(metric["requestPayloadSize"], 0);
  EXPECT_EQ(metric["responsePayloadSize"], 5);
  EXPECT_EQ(metric["duration"], 250);
  EXPECT_EQ(metric["requestStartTimestamp"], wallMilliseconds(opened));
  EXPECT_EQ(monitor().openRecordCount(), 0u);
}

TEST_F(MonitorTest, WithBatchingOnTheReportIsQueuedAsANetworkMetric) {
  setBatching(true);
  makeClient();
  Awaited<DataTaskOutcome> done;
  UrlSession::make()->dataTask(requestFor(hostUrl("/batched")), done.completion())->resume();
  ASSERT_TRUE(done.get());

  ASSERT_TRUE(eventually([&] { return storage->getAllEvents().size() == 1; }));
  auto queued = storage->getAllEvents().front();
  EXPECT_EQ(queued.type, "network-metric");
  EXPECT_EQ(queued.metadata.originalEndpoint, kReportPath);
  auto payload = json::parse(queued.payload);
  ASSERT_TRUE(payload);
  EXPECT_EQ((*payload)["metric"]["url"], hostUrl("/batched"));
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(MonitorTest, EveryTaskFormIsMeasuredWithItsOwnSizesMethodAndStart) {
  using Start = std::function<void(MonitorTest&, UrlSession&)>;
  struct Case {
    const char* name;
    Start start;
    const char* method;
    std::uint64_t requestPayload;
    std::uint64_t responsePayload;
    std::optional<std::uint64_t> duration;  // none: no "duration" key
  };
  // Each form is made, the clock moves on 250 ms, then the task runs.
  auto later = [](MonitorTest& t, const std::shared_ptr<platform::UrlSessionTask>& task) {
    t.clock->advance(250ms);
    task->resume();
  };
  const Case cases[] = {
      {"data task for a URL",
       [&](MonitorTest& t, UrlSession& s) {
         later(t, s.dataTask(*platform::Url::parse(t.hostUrl("/u")), [](DataTaskOutcome) {}));
       },
       "Get", 0, 5, 250},
      {"upload without a method",
       [&](MonitorTest& t, UrlSession& s) {
         later(t, s.uploadTask(requestFor(t.hostUrl("/up")), "12345678", [](DataTaskOutcome) {}));
       },
       "Post", 8, 5, 250},
      {"download",
       [&](MonitorTest& t, UrlSession& s) {
         later(t, s.downloadTask(requestFor(t.hostUrl("/down")),
                                 [](platform::DownloadTaskOutcome) {}));
       },
       "Get", 0, 0, 250},
      {"delegate task on a wrapped session, timed from its creation",
       [&](MonitorTest& t, UrlSession& s) { later(t, s.dataTask(requestFor(t.hostUrl("/d")))); },
       "Get", 0, 5, 250},
      {"delegate task made otherwise on a wrapped session, timed from its response",
       [&](MonitorTest& t, UrlSession& s) {
         auto platformForm = platform::UrlSessionMethods::sessionClass()
                                 .method<platform::UrlSessionMethods::DataTaskWithRequest>(
                                     NPMURLSessionRequestSwizzler::kDataTaskWithRequest);
         later(t, (*platformForm)(s, requestFor(t.hostUrl("/o"))));
       },
       "Get", 0, 5, 0},
      {"delegate task on the shared session",
       [&](MonitorTest& t, UrlSession&) {
         later(t, UrlSession::shared()->dataTask(requestFor(t.hostUrl("/s"))));
       },
       "Get", 0, 5, std::nullopt},
  };
  auto session = UrlSession::make();
  ASSERT_NE(dynamic_cast<NPMCompositeSessionDelegate*>(session->delegate().get()), nullptr);
  for (const auto& c : cases) {
    service.clearRequests();
    c.start(*this, *session);
    auto metrics = reports(1);
    ASSERT_EQ(metrics.size(), 1u) << c.name;
    const auto& metric = metrics[0];
    EXPECT_EQ(metric["method"], c.method) << c.name;
    EXPECT_EQ(metric["requestPayloadSize"], c.requestPayload) << c.name;
    EXPECT_EQ(metric["responsePayloadSize"], c.responsePayload) << c.name;
    EXPECT_EQ(metric["responseCode"], 200) << c.name;
    EXPECT_EQ(metric.contains("duration"), c.duration.has_value()) << c.name;
    if (c.duration && metric.contains("duration")) {
      EXPECT_EQ(metric["duration"], *c.duration) << c.name;
    }
    EXPECT_TRUE(eventually([] { return monitor().openRecordCount() == 0; })) << c.name;
  }
}

TEST_F(MonitorTest, UnmeasuredRequestsRunAsWithoutTheMonitorAndLeaveNoRecord) {
  struct Case {
    const char* name;
    std::function<void(MonitorTest&)> before;
    std::function<platform::UrlRequest(MonitorTest&)> request;
    std::function<void(MonitorTest&)> after;
    bool fails = false;
  };
  auto nothing = [](MonitorTest&) {};
  auto plain = [](MonitorTest& t) { return requestFor(t.hostUrl("/plain")); };
  const Case cases[] = {
      {"an NPM-Handled field", nothing,
       [](MonitorTest& t) {
         auto request = requestFor(t.hostUrl("/handled"));
         request.setValue("", "NPM-Handled");
         return request;
       },
       nothing},
      {"the API host in other letters",
       [](MonitorTest&) {
         Storage::set(StorageKey::apiBaseUrl, std::string("http://LocalHost:1"));
       },
       plain, [](MonitorTest& t) { Storage::set(StorageKey::apiBaseUrl, t.service.baseUrl()); }},
      {"monitoring off", [](MonitorTest&) { monitor().setEnabled(false); }, plain,
       [](MonitorTest&) { monitor().setEnabled(true); }},
      {"no stored API base URL", [](MonitorTest&) { Storage::remove(StorageKey::apiBaseUrl); },
       plain, [](MonitorTest& t) { Storage::set(StorageKey::apiBaseUrl, t.service.baseUrl()); }},
      {"a host off the whitelist",
       [](MonitorTest&) { NetworkPerformanceFeature::replaceHosts(monitor(), {"example.org"}); },
       plain, [](MonitorTest&) { NetworkPerformanceFeature::replaceHosts(monitor(), {}); }},
      {"a failure without a response", nothing,
       [](MonitorTest&) { return requestFor("http://localhost:1/refused"); }, nothing, true},
  };
  auto session = UrlSession::make();
  for (const auto& c : cases) {
    service.clearRequests();
    LogCapture log;
    c.before(*this);
    Awaited<DataTaskOutcome> done;
    session->dataTask(c.request(*this), done.completion())->resume();
    auto outcome = done.get();
    c.after(*this);
    EXPECT_EQ(outcome.has_value(), !c.fails) << c.name;
    if (outcome) {
      EXPECT_EQ(outcome->body, "hello") << c.name;
    }
    EXPECT_EQ(log.count("Invalid SDK API base URL configuration: "),
              std::string(c.name) == "no stored API base URL" ? 1 : 0)
        << c.name;
    EXPECT_EQ(monitor().openRecordCount(), 0u) << c.name;

    // A measured request after it is the only report.
    Awaited<DataTaskOutcome> sentinel;
    session->dataTask(requestFor(hostUrl("/sentinel")), sentinel.completion())->resume();
    ASSERT_TRUE(sentinel.get());
    auto metrics = reports(1);
    ASSERT_EQ(metrics.size(), 1u) << c.name;
    EXPECT_EQ(metrics[0]["url"], hostUrl("/sentinel")) << c.name;
  }
}

TEST_F(MonitorTest, TheDurationRunsOnTheMonotonicClockWhenTheWallClockGoesBack) {
  const auto opened = clock->now();
  Awaited<DataTaskOutcome> done;
  auto session = UrlSession::make();
  auto task = session->dataTask(requestFor(hostUrl("/back")), done.completion());
  clock->setNow(opened - 1h);
  clock->advance(40ms);
  task->resume();
  ASSERT_TRUE(done.get());
  auto metrics = reports(1);
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0]["duration"], 40) << metrics[0].dump();
  EXPECT_EQ(metrics[0]["requestStartTimestamp"], wallMilliseconds(opened));
}

TEST_F(MonitorTest, AUrlThatFailsTheRulesIsLoggedWithoutUserQueryOrFragment) {
  LogCapture log;
  EXPECT_EQ(monitor().processRequestURL("ftp://user:secret@files.example/p?token=abc#f"),
            std::nullopt);
  EXPECT_TRUE(log.contains(
      "URL processing failed for ftp://files.example/p\nError: URL must use HTTP or HTTPS scheme"));
  EXPECT_FALSE(log.contains("secret"));
  EXPECT_FALSE(log.contains("token=abc"));
}

TEST_F(MonitorTest, TwoHundredTasksOnTwoSessionsWithCollidingIdentifiersReportTheirOwnUrls) {
  // A few connections per host, reused, as an app's sessions have: two hundred at once would each
  // hold one of the test server's connection threads through its keep-alive wait, and the last
  // ones could reach their time-out on a slow machine.
  auto configuration = platform::UrlSessionConfiguration::defaultConfiguration();
  configuration.httpMaximumConnectionsPerHost = 6;
  auto first = UrlSession::make(configuration);
  auto second = UrlSession::make(configuration);
  std::vector<std::shared_ptr<platform::UrlSessionTask>> tasks;
  std::set<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    for (auto [session, name] : {std::pair{first.get(), "a"}, std::pair{second.get(), "b"}}) {
      const auto url = hostUrl("/" + std::string(name) + "/" + std::to_string(i));
      tasks.push_back(session->dataTask(requestFor(url)));
      expected.insert(url);
    }
  }
  EXPECT_EQ(tasks[0]->taskIdentifier(), tasks[1]->taskIdentifier());
  for (const auto& task : tasks) task->resume();

  auto metrics = reports(200);
  std::set<std::string> urls;
  for (const auto& metric : metrics) urls.insert(metric["url"].get<std::string>());
  EXPECT_EQ(urls, expected);
  EXPECT_TRUE(eventually([] { return monitor().openRecordCount() == 0; }));
}

}  // namespace
}  // namespace vernalo::testing
