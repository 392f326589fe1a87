#pragma once
// The monitor's suites: a sandbox, the collection service and a host origin (both TestCollectors;
// the host reached as "localhost", the service stored as the API base URL at 127.0.0.1), an API
// client of the test's own behind the shared monitor's collector, stored settings that enable
// monitoring, and the exchanges in force (installed once per process, as in an app).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/SdkSettings.hpp"
#include "appstate/StateDiscoveryService.hpp"
#include "client/APIClient.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchStorage.hpp"
#include "json/Json.hpp"
#include "monitors/netperf/HostAppFakes.hpp"
#include "monitors/netperf/NetworkPerformanceFeature.hpp"
#include "monitors/netperf/NetworkPerformanceMonitor.hpp"
#include "pipeline/Transport.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/net/UrlSession.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo::testing {

class MonitorTest : public ManualClockTest {
 public:
  using ManualClockTest::clock;
  using Answer = test::ScriptedAnswer;
  static constexpr const char* kReportPath = "/sdk/network-metrics";

  MonitorTest() {
    Storage::set(StorageKey::apiBaseUrl, service.baseUrl());
    storeSettings(true);
    setBatching(false);
    KeychainWrapper::shared().set(kAccessTokenItem, "tok-live");
    gate->settle(true, true);
    makeClient();
    service.answer(kReportPath, Answer::reply(200, "{}"));
    host.answerOtherwise(Answer::reply(200, "hello"));
    NetworkPerformanceFeature::replaceHosts(monitor(), {});
    monitor().setEnabled(false);
    monitor().start();
  }
  ~MonitorTest() override {
    monitor().setEnabled(false);
    // Reports still on their way would reach the next test's service (the client reads the stored
    // base URL when it sends).
    EXPECT_TRUE(eventually([] { return monitor().metricsCollector().reportsInFlight() == 0; }));
    monitor().metricsCollector().setClient(nullptr, nullptr);
    if (client) drain(client->executionQueue());
    platform::DispatchQueue::main().sync([] {});
  }

  // The monitor of this test process: the process's exchanges on the session class report to the
  // monitor that first put them in force, so the suite keeps one, as the SDK's process does.
  static NetworkPerformanceMonitor& monitor() {
    static auto* const process = new std::shared_ptr(NetworkPerformanceMonitor::create());
    return **process;
  }

  static void storeSettings(bool enabled) {
    SdkSettings settings;
    settings.performanceSettings.enabled = enabled;
    Storage::set(StorageKey::lastKnownSdkSettings, settings);
  }
  void setBatching(bool enabled) {
    configuration->update([&](SdkConfiguration& c) { c.networking.batchingEnabled = enabled; });
  }
  void makeClient() {
    TokenAwareAPIClient::Environment environment;
    environment.offline = &offline();
    environment.configuration = configuration;
    environment.gate = gate;
    environment.center = &center();
    environment.app = std::make_shared<ActiveApp>();
    environment.storage = storage;
    environment.transport = std::make_shared<URLSessionTransport>(
        std::string_view("lane"), std::nullopt, platform::UrlSessionConfiguration{});
    client = TokenAwareAPIClient::create(environment);
    api = std::make_shared<APIClient>(client);
    monitor().metricsCollector().setClient(api, states);
  }

  std::string hostUrl(const std::string& path) const {
    return "http://localhost:" + std::to_string(host.port()) + path;
  }
  static platform::UrlRequest requestFor(const std::string& url) {
    return platform::UrlRequest(*platform::Url::parse(url));
  }

  // The "metric" objects of the first `count` reports (after waiting for them), in arrival order;
  // each body must hold exactly "state" and "metric".
  std::vector<json::Json> reports(std::size_t count) {
    EXPECT_TRUE(service.waitForRequests(count, std::chrono::seconds(60)));
    std::vector<json::Json> metrics;
    for (const auto& sent : service.requestsTo(kReportPath)) {
      auto body = json::parse(sent.body);
      EXPECT_TRUE(body.has_value());
      if (!body) continue;
      std::set<std::string> keys;
      for (const auto& [key, value] : body->items()) keys.insert(key);
      EXPECT_EQ(keys, (std::set<std::string>{"state", "metric"}));
      metrics.push_back((*body)["metric"]);
    }
    return metrics;
  }

  // Reports still under way when a test ends hold the client, which reaches these: they live for
  // the process.
  static AlwaysOnline& offline() {
    static auto* kept = new AlwaysOnline();
    return *kept;
  }
  static platform::NotificationCenter& center() {
    static auto* kept = new platform::NotificationCenter();
    return *kept;
  }
  static BatchStorageRouter* keptStorage() {
    static auto* kept = new std::vector<std::unique_ptr<BatchStorageRouter>>();
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    kept->push_back(std::make_unique<BatchStorageRouter>([] {
      auto store =
          BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
      store->waitUntilIdle();
      return store;
    }));
    return kept->back().get();
  }

  // The suite reads the lines its subjects write at info and above.
  LoggerLevels levels{LogLevel::info};
  TestSandbox sandbox;
  test::TestCollector service;
  test::TestCollector host;
  // The configuration in force the client reads.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  std::shared_ptr<VernaloSessionGate> gate = VernaloSessionGate::create();
  BatchStorageRouter* const storage = keptStorage();
  std::shared_ptr<TokenAwareAPIClient> client;
  std::shared_ptr<APIClient> api;
  std::shared_ptr<StateDiscoveryService> states = StateDiscoveryService::create();
};

// Waits for a completion's outcome.
template <class Outcome>
struct Awaited {
  std::promise<Outcome> done;
  std::future<Outcome> future = done.get_future();
  std::move_only_function<void(Outcome)> completion() {
    return [this](Outcome outcome) { done.set_value(std::move(outcome)); };
  }
  Outcome get() {
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }
};

}  // namespace vernalo::testing
