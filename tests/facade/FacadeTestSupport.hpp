#pragma once
// A facade of its own for each test: its own session gate, API client, start service, lane
// registry and event queue in a fresh sandbox, talking to a TestCollector; the event service and
// the stop flush are stand-ins the test drives.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/APIClient.hpp"
#include "client/TokenAwareAPIClient.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/SDKService.hpp"
#include "facade/VernaloFacade.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/net/PathMonitor.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo::testing {

// The start answer the collector gives: a token, a session id and empty settings.
inline std::string facadeStartAnswer(const std::string& sessionId = "s-1") {
  return R"({"token":"tok-)" + sessionId + R"(","sessionId":")" + sessionId +
         R"(","sdkConfiguration":)" + SdkSettings{}.toJson().dump() + "}";
}

// Records what the facade hands the event service; takes every event.
class RecordingEvents final : public VernaloEventsPort {
 public:
  void logEvent(std::string name, std::vector<EventParameter> parameters,
                Callback callback) override {
    note("log " + name);
    {
      std::lock_guard lock(mutex_);
      parameters_.push_back(std::move(parameters));
    }
    if (callback) callback(std::nullopt);
  }
  void takeRestartHold() override { note("hold"); }
  void releaseRestartHold() override { note("release"); }
  void refuseEvents() override { note("refuse"); }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::vector<EventParameter>> parameters() const {
    std::lock_guard lock(mutex_);
    return parameters_;
  }
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::vector<EventParameter>> parameters_;
};

// A stop flush that reports when the test says so.
class ManualFlush final : public VernaloStopFlushRun,
                          public std::enable_shared_from_this<ManualFlush> {
 public:
  void join(std::function<void()> completion) override {
    std::lock_guard lock(mutex_);
    completions_.push_back(std::move(completion));
  }
  void run(std::function<void()> onReported) override {
    std::lock_guard lock(mutex_);
    onReported_ = std::move(onReported);
  }
  // On the main queue: the report handler, then the joined completions in order.
  void report() {
    platform::DispatchQueue::main().async([self = shared_from_this()] {
      std::function<void()> handler;
      std::vector<std::function<void()>> completions;
      {
        std::lock_guard lock(self->mutex_);
        handler = std::move(self->onReported_);
        completions.swap(self->completions_);
      }
      if (handler) handler();
      for (auto& completion : completions) {
        if (completion) completion();
      }
    });
  }

 private:
  std::mutex mutex_;
  std::function<void()> onReported_;
  std::vector<std::function<void()>> completions_;
};

class FacadeTest : public ManualClockTest {
 protected:
  FacadeTest() {
    platform::PathMonitor::setHostPath(platform::NetworkPath{
        platform::NetworkPathStatus::satisfied, {platform::InterfaceType::wiredEthernet}});
    platform::Bundle::setFramework(platform::Bundle::withInfoDictionary({}));
    collector.answer("/sdk/sessions", test::ScriptedAnswer::reply(200, facadeStartAnswer()));
    TokenAwareAPIClient::Environment clientEnvironment;
    clientEnvironment.configuration = configuration;
    clientEnvironment.gate = gate;
    clientEnvironment.center = &center;
    clientEnvironment.storage = storage.get();
    client = TokenAwareAPIClient::create(clientEnvironment);
    api = std::make_unique<APIClient>(client);
    SDKService::Environment serviceEnvironment;
    serviceEnvironment.gate = gate;
    serviceEnvironment.configuration = configuration;
    service = SDKService::create(*api, serviceEnvironment);

    VernaloFacade::Environment& environment = facadeEnvironment;
    environment.configuration = configuration;
    environment.gate = gate;
    environment.service = service;
    environment.registry = &registry;
    environment.storage = storage.get();
    environment.events = events;
    environment.makeStopFlush = [this](std::uint64_t) {
      auto flush = std::make_shared<ManualFlush>();
      std::lock_guard lock(mutex);
      flushes.push_back(flush);
      return flush;
    };
    environment.renewApiTransport = [client = client] { client->renewTransport(); };
    environment.openForegroundWindow = [this] { events->note("window"); };
    facade = VernaloFacade::create(environment);
  }
  ~FacadeTest() override {
    platform::DispatchQueue::main().sync([] {});
    platform::PathMonitor::setHostPath(std::nullopt);
    platform::Bundle::setFramework(nullptr);
  }

  // What the test's facade was made with; a test may change it and make its facade again.
  VernaloFacade::Environment facadeEnvironment;

  SdkConfiguration config(std::string key = "key-1", std::optional<std::string> url = {}) const {
    return SdkConfiguration(std::move(key), url ? url : std::optional(collector.baseUrl()),
                            std::nullopt, std::nullopt, LogLevel::verbose);
  }

  // One start's outcome and the thread it arrived on.
  struct Outcome {
    std::mutex mutex;
    std::vector<SdkStartState> states;
    bool onMain = true;
    std::function<void(SdkStartState)> callback() {
      return [this](SdkStartState state) {
        std::lock_guard lock(mutex);
        states.push_back(state);
        onMain = onMain && platform::MainLoop::isMainThread();
      };
    }
    std::optional<SdkStartState> wait() {
      EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !states.empty();
      }));
      std::lock_guard lock(mutex);
      return states.empty() ? std::nullopt : std::optional(states.front());
    }
    std::size_t count() {
      std::lock_guard lock(mutex);
      return states.size();
    }
  };

  // Runs `work` on the main thread and waits for it.
  static void onMain(const std::function<void()>& work) {
    platform::DispatchQueue::main().sync(work);
  }
  static void drainMain() {
    platform::DispatchQueue::main().sync([] {});
  }

  std::shared_ptr<ManualFlush> flush(std::size_t index) {
    std::lock_guard lock(mutex);
    return index < flushes.size() ? flushes[index] : nullptr;
  }
  std::size_t flushCount() {
    std::lock_guard lock(mutex);
    return flushes.size();
  }

  // The suite reads the lines its subjects write at info and above.
  LoggerLevels levels{LogLevel::info};
  TestSandbox sandbox;
  LogCapture logs;
  test::TestCollector collector;
  platform::NotificationCenter& center = keptNotificationCenter();
  // The configuration in force the facade writes and the client and start service read.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  VernaloLaneRegistry registry;
  // Over the test's registry, as the composition root makes the process's gate.
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(nullptr, std::make_shared<EventQueueLaneRegistry>(registry));
  std::unique_ptr<BatchStorageRouter> storage = std::make_unique<BatchStorageRouter>([] {
    return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  });
  std::shared_ptr<TokenAwareAPIClient> client;
  std::unique_ptr<APIClient> api;
  std::shared_ptr<SDKService> service;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::mutex mutex;
  std::vector<std::shared_ptr<ManualFlush>> flushes;
  std::shared_ptr<VernaloFacade> facade;
};

}  // namespace vernalo::testing
