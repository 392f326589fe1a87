#include "facade/EventService.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <vernalo/Value.hpp>

#include "api/SdkSettings.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/Features.hpp"
#include "model/EventJson.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/events/EventRoad.hpp"
#include "support/pipeline/AlwaysOnline.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;

constexpr const char* kEvents = "/sdk/events";

// Every callback a service made, with whether it ran before logEvent returned.
class Callbacks {
 public:
  EventService::Callback next() {
    return [this](std::optional<APIError> error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(std::move(error));
    };
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return errors_.size();
  }
  std::vector<std::optional<APIError>> all() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<APIError>> errors_;
};

void storeLifecycleSetting(bool enabled) {
  SdkSettings settings;
  settings.analyticsSettings.applicationLifeCycleObservationEnabled = enabled;
  Storage::set(StorageKey::lastKnownSdkSettings, settings);
}

class EventServiceTest : public ManualClockTest {
 protected:
  EventServiceTest() {
    le.setLogLevel(LogLevel::verbose);
    road = openEventRoad({collector.baseUrl(), "tok-live", &online, gate, &center, &storage,
                          &application, configuration});
  }
  ~EventServiceTest() override {
    if (service) drain(service->queue());
    drain(road.client->executionQueue());
    platform::DispatchQueue::main().sync([] {});
    le.setLogLevel(LogLevel::error);
  }

  std::shared_ptr<EventService> makeService() {
    service = makeEventService(road, center);
    return service;
  }
  std::shared_ptr<EventService> enabledService() {
    auto made = makeService();
    made->setEnabled(true);
    return made;
  }

  // The names of the events in the queue, in no particular order.
  std::multiset<std::string> queuedNames() {
    std::multiset<std::string> names;
    for (const auto& event : storage.getAllEvents()) {
      auto body = json::parse(event.payload);
      if (body && body->contains("name")) names.insert((*body)["name"].get<std::string>());
    }
    return names;
  }

  TestSandbox sandbox;
  test::TestCollector collector;
  LogCapture log;
  AlwaysOnline online;
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  platform::NotificationCenter& center = keptNotificationCenter();
  platform::Application application{center};
  std::shared_ptr<VernaloSessionGate> gate = VernaloSessionGate::create();
  // The queue's byte cap, read when the queue is made (on its first use).
  std::int64_t storageCap = BatchStorageConfiguration{}.maxStorageSize;
  BatchStorageRouter storage{[this] {
    BatchStorageConfiguration limits;
    limits.maxStorageSize = storageCap;
    return BatchEventStorage::create(limits, platform::Sandbox::caches());
  }};
  EventRoad road;
  std::shared_ptr<EventService> service;
};

TEST_F(EventServiceTest, ARefusedEventGetsTheStoppedErrorBeforeLogEventReturns) {
  struct Row {
    const char* what;
    bool enableFirst;
  };
  for (const Row row : {Row{"before any start", false}, Row{"after a stop", true}}) {
    SCOPED_TRACE(row.what);
    auto events = makeService();
    if (row.enableFirst) {
      events->setEnabled(true);
      events->setEnabled(false);
    }
    Callbacks callbacks;
    events->logEvent("tremok_purchase", {}, callbacks.next());
    ASSERT_EQ(callbacks.count(), 1u) << "called on the caller's thread, before returning";
    const auto error = callbacks.all()[0];
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), -4);
    EXPECT_EQ(error->detail(),
              "The SDK is stopped or event logging is off; the event was not stored");
    EXPECT_TRUE(log.contains(
        "Event refused: the SDK is stopped or event logging is off (tremok_purchase)"));
    drain(events->queue());
    EXPECT_TRUE(storage.getAllEvents().empty());
  }
}

TEST_F(EventServiceTest, EventsLoggedDuringOverlappingRestartsWaitForTheLastHold) {
  struct Row {
    const char* what;
    bool enabledAtRelease;
  };
  for (const Row row :
       {Row{"the restart switched logging on", true}, Row{"the restart left logging off", false}}) {
    SCOPED_TRACE(row.what);
    storage.removeAll();
    auto events = makeService();
    Callbacks callbacks;
    events->beginRestartHold();
    events->beginRestartHold();
    events->logEvent("held_1", {}, callbacks.next());
    events->logEvent("held_2", {}, callbacks.next());
    events->releaseRestartHold();
    EXPECT_EQ(events->restartsHolding(), 1);
    drain(events->queue());
    EXPECT_EQ(callbacks.count(), 0u) << "still held by the second restart";
    EXPECT_TRUE(storage.getAllEvents().empty());

    events->setEnabled(row.enabledAtRelease);
    events->releaseRestartHold();
    EXPECT_EQ(events->restartsHolding(), 0);
    ASSERT_TRUE(eventually([&] { return callbacks.count() == 2; }));
    for (const auto& error : callbacks.all()) {
      if (row.enabledAtRelease) {
        EXPECT_FALSE(error.has_value());
      } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code(), -4);
      }
    }
    if (row.enabledAtRelease) {
      EXPECT_EQ(queuedNames(), (std::multiset<std::string>{"held_1", "held_2"}));
    }
    // A further release without a hold changes nothing and calls nobody again.
    events->releaseRestartHold();
    EXPECT_EQ(events->restartsHolding(), 0);
    drain(events->queue());
    EXPECT_EQ(callbacks.count(), 2u);
  }
}

TEST_F(EventServiceTest, LifecycleNotificationsSendTheirPlainNameOnlyWhileTheStoredSettingsAllow) {
  storeLifecycleSetting(true);
  auto events = enabledService();
  EXPECT_TRUE(events->didSubscribeAppLifeCycleEvents()) << "subscribed when made";
  events->subscribeToAppLifecycleNotifications();  // a second call registers nothing more

  center.post("UIApplicationDidBecomeActiveNotification");
  ASSERT_TRUE(eventually([&] { return storage.getAllEvents().size() == 1; }));
  EXPECT_EQ(queuedNames(), (std::multiset<std::string>{"app_did_become_active"}));
  auto body = json::parse(storage.getAllEvents()[0].payload);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["parameters"], json::Json::array());

  // The settings are read at every notification: switched off, the observers stay but send nothing.
  storeLifecycleSetting(false);
  center.post("UIApplicationDidEnterBackgroundNotification");
  drain(events->queue());
  drain(road.client->executionQueue());
  EXPECT_EQ(storage.getAllEvents().size(), 1u);

  storeLifecycleSetting(true);
  center.post("UIApplicationDidEnterBackgroundNotification");
  ASSERT_TRUE(eventually([&] { return storage.getAllEvents().size() == 2; }));
  EXPECT_EQ(queuedNames(),
            (std::multiset<std::string>{"app_did_become_active", "app_did_enter_background"}));

  events->unsubscribeFromAppLifecycleNotifications();
  EXPECT_FALSE(events->didSubscribeAppLifeCycleEvents());
  center.post("UIApplicationDidBecomeActiveNotification");
  drain(events->queue());
  drain(road.client->executionQueue());
  EXPECT_EQ(storage.getAllEvents().size(), 2u);
}

TEST_F(EventServiceTest, WithoutStoredPermissionNothingSubscribesUntilAskedAgain) {
  auto events = enabledService();
  EXPECT_FALSE(events->didSubscribeAppLifeCycleEvents()) << "no stored settings";
  storeLifecycleSetting(false);
  events->subscribeToAppLifecycleNotifications();
  EXPECT_FALSE(events->didSubscribeAppLifeCycleEvents());
  storeLifecycleSetting(true);
  events->subscribeToAppLifecycleNotifications();
  EXPECT_TRUE(events->didSubscribeAppLifeCycleEvents());
}

TEST_F(EventServiceTest, TheQueuedEventKeepsTheValuesItHadWhenLogged) {
  auto events = enabledService();
  auto text = std::make_shared<StringValue>("as logged");
  auto amount = std::make_shared<DoubleValue>(9.5);
  const std::vector<EventParameter> hostParameters = {EventParameter("item", text),
                                                      EventParameter("amount", amount)};
  auto copy = model::snapshotParameters(hostParameters);
  ASSERT_TRUE(copy.has_value());
  Callbacks callbacks;
  events->logEvent("tremok_add_to_cart", std::move(*copy), callbacks.next());
  text->setValue("changed by the host");
  amount->setValue(-1);

  ASSERT_TRUE(eventually([&] { return callbacks.count() == 1; }));
  EXPECT_FALSE(callbacks.all()[0].has_value()) << "a queued event counts as success";
  const auto queued = storage.getAllEvents();
  ASSERT_EQ(queued.size(), 1u);
  auto body = json::parse(queued[0].payload);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["name"], "tremok_add_to_cart");
  EXPECT_EQ((*body)["parameters"][0]["value"]["value"], "as logged");
  EXPECT_EQ((*body)["parameters"][1]["value"]["value"], 9.5);
  EXPECT_TRUE(body->contains("state"));
}

TEST_F(EventServiceTest, ABurstOnASlowDiskHoldsNoThreadPerEventAndLetsOtherQueueWorkThrough) {
  auto disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed(disk);
  disk->beforeEachWrite([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  auto events = enabledService();
  const auto threads = [] {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                          std::filesystem::directory_iterator()));
  };
  std::atomic<bool> sampling{true};
  std::atomic<int> peak{threads()};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int before = threads();
  constexpr int kLoggers = 8;
  constexpr int kEach = 75;
  Callbacks callbacks;
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggers; ++t) {
    loggers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) events->logEvent("burst", {}, callbacks.next());
    });
  }
  for (auto& logger : loggers) logger.join();
  ASSERT_TRUE(eventually([&] { return callbacks.count() > 0; }));
  // Another operation of the queue, asked mid-burst, is served between the burst's groups.
  const std::size_t readMidBurst = storage.getAllEvents().size();
  EXPECT_LT(readMidBurst, static_cast<std::size_t>(kLoggers * kEach));
  ASSERT_TRUE(
      eventually([&] { return callbacks.count() == kLoggers * kEach; }, std::chrono::seconds(60)));
  sampling = false;
  sampler.join();
  // The test's own loggers and sampler, and what the road keeps warm (its queues and a pool's
  // few threads, more of them on a loaded machine), never one thread per waiting event.
  EXPECT_LE(peak.load() - before, kLoggers + 1 + 32);
  for (const auto& error : callbacks.all()) EXPECT_FALSE(error.has_value());
  EXPECT_EQ(storage.getAllEvents().size(), static_cast<std::size_t>(kLoggers * kEach));
}

TEST_F(EventServiceTest, HostThreadsWaitAtTheRoadsBoundAndEveryEventStillArrives) {
  const std::int64_t each = EventRoadBound::chargeOf("burst", {});
  EventRoadBound bound(4 * each);
  EventService::Environment environment;
  environment.center = &center;
  environment.road = &bound;
  service = EventService::create(*road.api, *road.stateDiscovery, environment);
  service->setEnabled(true);
  std::atomic<bool> sampling{true};
  std::atomic<std::int64_t> peak{0};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak.load(), bound.bytes());
      std::this_thread::yield();
    }
  });
  constexpr int kLoggers = 4;
  constexpr int kEach = 25;
  Callbacks callbacks;
  std::vector<std::thread> loggers;
  for (int t = 0; t < kLoggers; ++t) {
    loggers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) service->logEvent("burst", {}, callbacks.next());
    });
  }
  for (auto& logger : loggers) logger.join();
  ASSERT_TRUE(
      eventually([&] { return callbacks.count() == kLoggers * kEach; }, std::chrono::seconds(60)));
  sampling = false;
  sampler.join();
  // Each logger enters at most once while the road is just under its bound.
  EXPECT_LT(peak.load(), 4 * each + kLoggers * each);
  EXPECT_EQ(bound.bytes(), 0) << "every answered event left the road";
  for (const auto& error : callbacks.all()) EXPECT_FALSE(error.has_value());
  EXPECT_EQ(storage.getAllEvents().size(), static_cast<std::size_t>(kLoggers * kEach));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The heap bytes live now, as the allocator counts what was asked of it.
std::int64_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
  // The sanitizer sums its threads' counts, then the counts of the threads that ended; a thread
  // ending between the two is counted twice, so one reading can be off by all that thread ever
  // allocated and left to others (megabytes, for a pool thread retiring under load). That window
  // is a few instructions wide, so two readings in a row do not both fall in it: the middle of
  // three is the count.
  std::array<std::int64_t, 3> readings{};
  for (auto& reading : readings) {
    reading = static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
  }
  std::ranges::sort(readings);
  return readings[1];
#else
  return static_cast<std::int64_t>(::mallinfo2().uordblks);
#endif
}

std::vector<EventParameter> manyParameters(int count) {
  std::vector<EventParameter> parameters;
  for (int i = 0; i < count; ++i) {
    parameters.emplace_back("parameter_" + std::to_string(i),
                            std::make_shared<DoubleValue>(static_cast<double>(i)));
  }
  return parameters;
}

std::vector<EventParameter> nestedLists(int depth) {
  std::shared_ptr<Value> value = std::make_shared<StringValue>("leaf");
  for (int i = 0; i < depth; ++i) {
    value = std::make_shared<ListValue>(std::vector<std::shared_ptr<Value>>{
        value, std::make_shared<LongValue>(i), std::make_shared<StringValue>("item")});
  }
  return {EventParameter("nested", value)};
}

// What an event holds on the road where it waits longest, measured: the heap bytes live per event
// while a batch of them waits for the main thread (before its state snapshot), in the client's
// admission line (encoded, while a burst's worth of requests is on the road ahead), for the disk
// (in the commit line), and held at the queue's byte cap for the uploads to make room. The road's
// charge must never be less.
TEST_F(EventServiceTest, AnEventsChargeCoversTheBytesItHoldsWhereverItWaitsOnTheRoad) {
#if defined(__SANITIZE_THREAD__)
  // This allocator's live count runs about a tenth above the bytes asked (its size classes), so it
  // would measure the sanitizer, not the road; the AddressSanitizer tree counts what was asked.
  GTEST_SKIP() << "the live-byte count here is the allocator's, not the program's";
#endif
  le.setLogLevel(LogLevel::error);  // the log capture's lines are not the road's
  // Small enough that the earlier batches fill it: each batch held at the cap waits there.
  storageCap = 64 * 1024;
  struct Shape {
    const char* what;
    std::string name;
    std::vector<EventParameter> parameters;
  };
  const std::vector<Shape> shapes = {
      {"small", "tap", {EventParameter("id", std::make_shared<LongValue>(7))}},
      {"many parameters", "form_submitted", manyParameters(40)},
      {"long strings",
       "search",
       {EventParameter("query", std::make_shared<StringValue>(std::string(4000, 'q'))),
        EventParameter("context", std::make_shared<StringValue>(std::string(2000, 'c')))}},
      {"nested lists", "cart_changed", nestedLists(12)},
  };
  enum class Point { beforeTheState, inTheAdmissionLine, atTheDisk, heldAtTheCap };
  const std::pair<Point, const char*> points[] = {{Point::beforeTheState, "before the state"},
                                                  {Point::inTheAdmissionLine, "admission line"},
                                                  {Point::atTheDisk, "at the disk"},
                                                  {Point::heldAtTheCap, "held at the cap"}};
  const BundleAdmission& admission = road.client->bundleAdmission();
  auto disk = std::make_shared<FaultyFileSystem>();
  ScopedFileSystem installed(disk);
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool diskOpen = true;
  int writesHeld = 0;
  disk->beforeEachWrite([&] {
    std::unique_lock lock(gateMutex);
    if (!diskOpen) ++writesHeld;
    gateOpened.wait(lock, [&] { return diskOpen; });
  });
  auto events = enabledService();
  Callbacks callbacks;
  std::size_t answered = 0;
  const auto settle = [&](std::size_t expected) {
    ASSERT_TRUE(
        eventually([&] { return callbacks.count() == expected; }, std::chrono::seconds(60)));
    drain(events->queue());
    drain(road.client->executionQueue());
    platform::DispatchQueue::main().sync([] {});
  };
  events->logEvent("warm_up", {}, callbacks.next());
  settle(++answered);
  // Enough events that what else the process allocates meanwhile (a pool thread started under
  // load, a timer, a log buffer) is lost in the average instead of reading as the event's bytes.
  constexpr int kEvents = 400;
  for (const auto& shape : shapes) {
    const std::int64_t charge = EventRoadBound::chargeOf(shape.name, shape.parameters);
    for (const auto& [point, where] : points) {
      SCOPED_TRACE(std::string(shape.what) + ", " + where);
      bool mainOpen = true;
      if (point == Point::atTheDisk || point == Point::inTheAdmissionLine) {
        // One event holds the commit line at its write; the batch then waits behind it.
        {
          std::lock_guard lock(gateMutex);
          diskOpen = false;
          writesHeld = 0;
        }
        events->logEvent("opener", {}, callbacks.next());
        ++answered;
        ASSERT_TRUE(eventually([&] {
          std::lock_guard lock(gateMutex);
          return writesHeld > 0;
        }));
        if (point == Point::inTheAdmissionLine) {
          // Every place on the client's road is taken: the batch waits in the line before it.
          const auto fillers = static_cast<int>(admission.bound() - admission.inside());
          for (int i = 0; i < fillers; ++i) events->logEvent("filler", {}, callbacks.next());
          answered += static_cast<std::size_t>(fillers);
          // At rest behind the opener, every one of them: none moves while the batch is measured.
          ASSERT_TRUE(eventually([&] { return storage.recordsWaitingForCommit() == fillers; },
                                 std::chrono::seconds(60)));
        }
      } else if (point == Point::beforeTheState) {
        mainOpen = false;
        platform::DispatchQueue::main().async([&] {
          std::unique_lock lock(gateMutex);
          gateOpened.wait(lock, [&] { return mainOpen; });
        });
      } else {
        // The uploads (as the queue is told) make progress: a record past the cap waits for room.
        storage.setHoldAtCapWhile([] { return true; });
      }
      const std::int64_t before = liveHeapBytes();
      for (int i = 0; i < kEvents; ++i) {
        events->logEvent(shape.name, shape.parameters, callbacks.next());
      }
      drain(events->queue());
      if (point == Point::atTheDisk) {
        ASSERT_TRUE(eventually([&] { return storage.recordsWaitingForCommit() == kEvents; }));
      } else if (point == Point::inTheAdmissionLine) {
        ASSERT_TRUE(eventually([&] { return admission.waiting() == kEvents; }));
      } else if (point == Point::heldAtTheCap) {
        // Every commit the batch asked for has run (a block of the queue behind them) and left
        // them waiting, unanswered, with the disk open.
        ASSERT_TRUE(eventually([&] {
          (void)storage.laneIds();
          return storage.recordsWaitingForCommit() == kEvents;
        }));
        ASSERT_EQ(callbacks.count(), answered);
      }
      const std::int64_t perEvent = (liveHeapBytes() - before) / kEvents;
      {
        std::lock_guard lock(gateMutex);
        diskOpen = true;
        mainOpen = true;
      }
      gateOpened.notify_all();
      if (point == Point::heldAtTheCap) {
        // No more progress: the cap evicts for them.
        storage.setHoldAtCapWhile(nullptr);
        storage.reconsiderHold();
      }
      answered += kEvents;
      settle(answered);
      std::printf("[ road ] %-16s %-18s live %6lld B per event, charged %6lld B\n", shape.what,
                  where, static_cast<long long>(perEvent), static_cast<long long>(charge));
      // The allocator counts what was asked of it; its own overhead per block comes on top.
      EXPECT_GE(charge, perEvent + perEvent / 10);
      if (point == Point::inTheAdmissionLine) {
        // Its body waits there packed against the bodies of the batch beside it: what an event
        // holds in the line does not grow with its texts (each batch's bodies are alike).
        EXPECT_LT(perEvent, 1024);
      }
    }
  }
  for (const auto& error : callbacks.all()) EXPECT_FALSE(error.has_value());
}

TEST_F(EventServiceTest, AFailedSendReachesTheCallbackAsAnAPIError) {
  configuration->update([](SdkConfiguration& c) { c.networking.batchingEnabled = false; });
  auto events = enabledService();
  struct Row {
    const char* what;
    int status;  // 0: no answer needed
    std::shared_ptr<Value> value;
    std::int64_t code;
  };
  const Row rows[] = {
      {"not found", 404, std::make_shared<StringValue>("x"), 404},
      {"refused as invalid", 422, std::make_shared<StringValue>("x"), 422},
      {"a body that cannot be encoded", 0, std::make_shared<DoubleValue>(std::nan("")), -10002},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.status != 0) collector.answer(kEvents, ScriptedAnswer::reply(row.status));
    Callbacks callbacks;
    events->logEvent("e", {EventParameter("p", row.value)}, callbacks.next());
    ASSERT_TRUE(eventually([&] { return callbacks.count() == 1; }));
    const auto error = callbacks.all()[0];
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), row.code);
    EXPECT_FALSE(error->detail().empty());
    EXPECT_TRUE(log.contains("Event request fail: e\nError: "));
  }
}

TEST_F(EventServiceTest, EveryClientFailureHasItsOwnCodeAndNeverTheRefusalsCode) {
  const auto urlError = [](std::int64_t code) {
    return SimplifiedAPIError::networkError(
        UnderlyingError::make(UnderlyingError::kUrlErrorDomain, code, "offline"));
  };
  struct Row {
    SimplifiedAPIError error;
    std::int64_t code;
  };
  const Row rows[] = {
      {SimplifiedAPIError::httpError(404), 404},
      {SimplifiedAPIError::httpError(503), 503},
      {urlError(-1009), -1009},
      {SimplifiedAPIError::networkError(UnderlyingError::make("other", 7, "x")), -10004},
      {SimplifiedAPIError::invalidResponse(), -10007},
      {SimplifiedAPIError::cancelled(), -10012},
      {SimplifiedAPIError::tokenMissing(), -10009},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error.errorDescription());
    const APIError error = EventService::callbackError(row.error);
    EXPECT_EQ(error.code(), row.code);
    EXPECT_EQ(error.detail(), row.error.errorDescription());
  }
  EXPECT_NE(EventService::callbackError(SimplifiedAPIError::httpError(-4)).code(), -4);
  EXPECT_NE(EventService::callbackError(urlError(-4)).code(), -4);
}

TEST_F(EventServiceTest, TheStartServicesSwitchesReachTheBoundService) {
  Features features;
  EventService& bound = *makeService();
  EventService::bindFeatureSwitches(features, [&]() -> EventService& { return bound; });
  features.switchOn(Feature::eventService);
  EXPECT_TRUE(bound.isEnabled());
  EXPECT_TRUE(features.isEnabled(Feature::eventService));
  features.switchOff(Feature::eventService);
  EXPECT_FALSE(bound.isEnabled());

  storeLifecycleSetting(true);
  features.switchOn(Feature::appLifecycleEvents);
  EXPECT_TRUE(bound.didSubscribeAppLifeCycleEvents());
  features.switchOff(Feature::appLifecycleEvents);
  EXPECT_FALSE(features.isEnabled(Feature::appLifecycleEvents));
}

}  // namespace
}  // namespace vernalo::testing
