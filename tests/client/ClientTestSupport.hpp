#pragma once
// Shared pieces of the API client suites: a client over a test sandbox, the test collection server
// and fakes at the seams (network facts, app state, lane registry, a transport that holds its
// sends), and probes that collect a completion with the thread it ran on.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/APIClient.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchStorage.hpp"
#include "events/storage/LaneId.hpp"
#include "pipeline/NetworkingPipelineMetrics.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/SessionStarts.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/client/StoreAndClient.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo::testing {

class FakeOffline final : public OfflineModeManaging {
 public:
  std::atomic<bool> offline{false};
  std::atomic<int> captiveMarks{0};
  std::atomic<int> captiveClears{0};
  void startMonitoring() override {}
  bool isOffline() override { return offline; }
  bool isOnline() override { return !offline; }
  bool isCaptivePortalSuspected() override { return false; }
  std::optional<bool> isMetered() override { return std::nullopt; }
  void markCaptivePortalSuspected() override { ++captiveMarks; }
  void clearCaptivePortalSuspicion() override { ++captiveClears; }
  StreamId networkStateStream(StreamHandler) override { return 1; }
  void removeNetworkStateStream(StreamId) override {}
};

class FakeApp final : public AppActivity {
 public:
  std::atomic<bool> active{true};
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  bool isActive() override { return active; }
  TaskId beginBackgroundTask(std::function<void()>) override { return ++begun; }
  void endBackgroundTask(TaskId) override { ++ended; }
};

class FakeLanes final : public LaneRegistryPort {
 public:
  void setCurrent(std::optional<PipelineLane> lane) {
    std::lock_guard lock(mutex_);
    current_ = std::move(lane);
  }
  bool isCurrent(const std::optional<std::string>& laneId) override {
    auto lane = currentLane();
    return !laneId || !lane || *laneId == laneIdFor(lane->endpoint, lane->appKey);
  }
  std::optional<PipelineLane> lane(const std::string&) override { return std::nullopt; }
  std::optional<std::string> oldLaneToken(const std::string&) override { return std::nullopt; }
  std::optional<PipelineLane> currentLane() override {
    std::lock_guard lock(mutex_);
    return current_;
  }

 private:
  std::mutex mutex_;
  std::optional<PipelineLane> current_;
};

// The starts a client's gate asks for (on the main queue): recorded, never run; none is ever under
// way.
class RecordedStarts final : public SessionStarts {
 public:
  void start(const std::string& trigger, std::function<void(SdkStartState)>) override {
    std::lock_guard lock(mutex_);
    triggers_.push_back(trigger);
  }
  bool isInitializing() override { return false; }
  std::vector<std::string> triggers() const {
    std::lock_guard lock(mutex_);
    return triggers_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> triggers_;
};

// The foreground window of a client of its own: parks nothing, records every close.
class FakeWindow final : public ForegroundWindowPort {
 public:
  using Close = std::pair<std::optional<std::string>, std::optional<std::string>>;
  bool park(const std::optional<std::string>&, Interceptor::Resume, Interceptor::Keep) override {
    return false;
  }
  void close(const std::optional<std::string>& answer,
             const std::optional<std::string>& lane) override {
    std::lock_guard lock(mutex_);
    closes_.emplace_back(answer, lane);
  }
  std::vector<Close> closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Close> closes_;
};

// Keeps every send until the test answers it.
class HoldingTransport final : public TransportProtocol {
 public:
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    std::lock_guard lock(mutex_);
    sends_.push_back({std::move(request), std::move(callbacks)});
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return sends_.size();
  }
  void answer(std::size_t index, TransportResult result) {
    TransportCallbacks callbacks;
    {
      std::lock_guard lock(mutex_);
      // Taken out: the callbacks hold the run, which holds this transport.
      callbacks = std::move(sends_.at(index).callbacks);
    }
    callbacks.deliver(std::move(result));
  }

 private:
  struct Send {
    platform::UrlRequest request;
    TransportCallbacks callbacks;
  };
  mutable std::mutex mutex_;
  std::vector<Send> sends_;
};

// Collects the results of one kind of completion and the thread each ran on. The completions share
// the collected state, so one arriving after the probe is gone (a test that gave up waiting) is
// harmless.
template <class Answer>
class Probe {
 public:
  ApiCompletion<Answer> completion() {
    return [state = state_](ApiResult<Answer> result) {
      std::lock_guard lock(state->mutex);
      state->results.push_back(std::move(result));
      state->onMain.push_back(platform::MainLoop::isMainThread());
    };
  }
  std::size_t count() const {
    std::lock_guard lock(state_->mutex);
    return state_->results.size();
  }
  ApiResult<Answer> wait() const {
    EXPECT_TRUE(eventually([&] { return count() > 0; }));
    std::lock_guard lock(state_->mutex);
    if (state_->results.empty()) return std::unexpected(SimplifiedAPIError::noData());
    return state_->results.front();
  }
  bool ranOnMain() const {
    std::lock_guard lock(state_->mutex);
    return !state_->onMain.empty() && state_->onMain.front();
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<ApiResult<Answer>> results;
    std::vector<bool> onMain;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A client of its own over a sandbox, a queue store in it, the collector as the stored base URL
// and fakes for the network facts and the app.
class ClientTest : public ManualClockTest {
 protected:
  ClientTest() { Storage::set(StorageKey::apiBaseUrl, collector.baseUrl()); }
  ~ClientTest() override {
    if (client) testing::drain(client->executionQueue());
    drainMain();
  }

  // Makes the client; `transport` none: a plain URL-session transport (no retries).
  void makeClient(std::shared_ptr<TransportProtocol> transport = nullptr) {
    TokenAwareAPIClient::Environment environment;
    environment.offline = &offline;
    environment.configuration = configuration;
    environment.gate = gate;
    environment.lanes = lanes;
    environment.center = &center;
    environment.app = app;
    environment.storage = &storage;
    environment.window = window;
    environment.transport = std::move(transport);
    environment.bundleAdmissionBound = admissionBound;
    environment.drain = drain;
    environment.metrics = metrics;
    client = makeSendOnceClient(environment);
    api = std::make_unique<APIClient>(client);
  }
  void setBatching(bool enabled) {
    configuration->update([&](SdkConfiguration& c) { c.networking.batchingEnabled = enabled; });
  }
  // A stored token and an open gate, as after a successful start.
  void openSession(const std::string& token = "tok-live") {
    KeychainWrapper::shared().set(kAccessTokenItem, token);
    gate->settle(true, true);
  }
  static void drainMain() {
    platform::DispatchQueue::main().sync([] {});
  }
  std::optional<std::string> storedToken() const {
    return KeychainWrapper::shared().get(kAccessTokenItem);
  }

  // The suite reads the lines its subjects write at info and above.
  LoggerLevels levels{LogLevel::info};
  TestSandbox sandbox;
  test::TestCollector collector;
  FakeOffline offline;
  // The client's configuration in force (the placeholder until a test edits it).
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  platform::NotificationCenter& center = keptNotificationCenter();
  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
  std::shared_ptr<FakeLanes> lanes = std::make_shared<FakeLanes>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<RecordedStarts> starts = std::make_shared<RecordedStarts>();
  // The metrics the client and its gate count in.
  std::shared_ptr<NetworkingPipelineMetrics> metrics =
      std::make_shared<NetworkingPipelineMetrics>();
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(nullptr, lanes, starts, metrics);
  BatchStorageRouter storage{settledQueueStore};
  // The client's bound on requests for the event queue on the road (0: its default).
  std::size_t admissionBound = 0;
  // What the client calls for a drain after a network recovery (none: nothing).
  std::function<void()> drain;
  std::shared_ptr<TokenAwareAPIClient> client;
  std::unique_ptr<APIClient> api;
};

}  // namespace vernalo::testing
