#pragma once
// The screen trackers' suites: a facade of the test's own whose event service sends each event
// straight to a TestCollector (batching off), the trackers' events handed to that facade, and the
// facade's screen timing pointed at the tracker under test. Time runs on the manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "core/config/ConfigurationInForce.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/EventService.hpp"
#include "facade/SDKService.hpp"
#include "facade/ScreenTimingPort.hpp"
#include "facade/VernaloFacade.hpp"
#include "facade/VernaloLifecyclePorts.hpp"
#include "json/Json.hpp"
#include "monitors/screens/ScreenEventSink.hpp"
#include "monitors/screens/ScreenTimeTracker.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/events/EventRoad.hpp"
#include "support/pipeline/AlwaysOnline.hpp"

namespace vernalo::testing {

// One event as the collector received it: its name and its parameters' plain values as text.
struct SentEvent {
  std::string name;
  std::map<std::string, std::string> parameters;
  bool operator==(const SentEvent&) const = default;
};

inline void PrintTo(const SentEvent& event, std::ostream* out) {
  *out << event.name << "{";
  for (const auto& [key, value] : event.parameters) *out << key << "=" << value << ";";
  *out << "}";
}

inline SentEvent screenView(std::string screenClass, std::string screenName) {
  return {"tremok_screen_view", {{"screen_class", screenClass}, {"screen_name", screenName}}};
}
inline SentEvent screenTime(std::string screenClass, std::string screenName,
                            std::int64_t milliseconds) {
  return {"tremok_screen_time",
          {{"screen_class", screenClass},
           {"screen_name", screenName},
           {"duration", std::to_string(milliseconds)}}};
}

// The process's event service seen through the facade's port, for one EventService of the test.
class TestEvents final : public VernaloEventsPort {
 public:
  explicit TestEvents(std::shared_ptr<EventService> service) : service_(std::move(service)) {}
  void logEvent(std::string name, std::vector<EventParameter> parameters,
                Callback callback) override {
    EventService::Callback forward;
    if (callback) forward = std::move(callback);
    service_->logEvent(std::move(name), std::move(parameters), std::move(forward));
  }
  void takeRestartHold() override { service_->beginRestartHold(); }
  void releaseRestartHold() override { service_->releaseRestartHold(); }
  void refuseEvents() override { service_->setEnabled(false); }

 private:
  std::shared_ptr<EventService> service_;
};

class ScreenTest : public ManualClockTest {
 public:
  using ManualClockTest::clock;

  ScreenTest() {
    collector.answer("/sdk/events", test::ScriptedAnswer::reply(200, "{}"));
    road = openEventRoad({collector.baseUrl(), "tok-live", &online, gate, &center, &storage,
                          &application, configuration});
    events = makeEventService(road, center);
    events->setEnabled(true);

    SDKService::Environment serviceEnvironment;
    serviceEnvironment.gate = gate;
    serviceEnvironment.configuration = configuration;
    facadeEnvironment.configuration = configuration;
    facadeEnvironment.gate = gate;
    facadeEnvironment.service = SDKService::create(*road.api, serviceEnvironment);
    facadeEnvironment.registry = &registry;
    facadeEnvironment.storage = &storage;
    facadeEnvironment.events = std::make_shared<TestEvents>(events);
    makeFacade(nullptr);
  }
  ~ScreenTest() override {
    platform::DispatchQueue::main().sync([] {});
    // The event service reaches the API client until its last send is answered.
    EXPECT_TRUE(eventually([&] { return answered.load() == logged.load(); }));
    drain(events->queue());
    drain(road.client->executionQueue());
  }

  // Logs `event` through the test's facade, as the trackers' sink and a host do. Any thread.
  void log(const Event& event) {
    ++logged;
    facade->logEvent(event, [this](const std::optional<APIError>&) { ++answered; });
  }

  // The trackers' sink: each event through the test's facade.
  class FacadeEvents final : public ScreenEventSink {
   public:
    explicit FacadeEvents(ScreenTest& test) : test_(test) {}
    void log(const Event& event) override { test_.log(event); }

   private:
    ScreenTest& test_;
  };

  // A screen-time tracker of the test's own (its own centre and defaults), fed by the facade.
  std::shared_ptr<ScreenTimeTracker> makeTracker(
      std::function<std::optional<ScreenTimeTracker::Screen>()> topScreen = {}) {
    ScreenTimeTracker::Environment environment;
    environment.center = &center;
    environment.defaults = defaults;
    environment.topScreen = std::move(topScreen);
    std::shared_ptr<ScreenTimeTracker> made;
    onMain([&] { made = ScreenTimeTracker::create(screenEvents, environment); });
    makeFacade(
        std::make_shared<ScreenTimingPort>([made]() -> ScreenTimeTracker& { return *made; }));
    return made;
  }

  // (Re)makes the test's facade with `timing` as its screen timing (none: no timing).
  void makeFacade(std::shared_ptr<VernaloScreenTimingPort> timing) {
    facadeEnvironment.ports.screenTiming = std::move(timing);
    // A new facade publishes its placeholder configuration (batching on) until the update below:
    // an event still on its way from the facade being replaced would be queued for a batch
    // instead of sent, so every event logged so far is answered first.
    EXPECT_TRUE(eventually([&] { return answered.load() == logged.load(); }));
    facade = VernaloFacade::create(facadeEnvironment);
    // Each event straight to the collector (set after the facade, which publishes its own).
    configuration->update([](SdkConfiguration& c) { c.networking.batchingEnabled = false; });
  }

  static void onMain(const std::function<void()>& work) {
    platform::DispatchQueue::main().sync(work);
  }
  // Moves the app to `state` on the main thread, as a host reports it.
  void becomes(platform::Application::State state) {
    onMain([&] { application.setApplicationState(state); });
  }

  // Every event the collector received so far, after the queues settled, in arrival order.
  std::vector<SentEvent> sent() {
    platform::DispatchQueue::main().sync([] {});
    drain(events->queue());
    drain(road.client->executionQueue());
    std::vector<SentEvent> out;
    for (const auto& request : collector.requestsTo("/sdk/events")) {
      auto body = json::parse(request.body);
      EXPECT_TRUE(body.has_value());
      if (!body) continue;
      SentEvent event{(*body)["name"].get<std::string>(), {}};
      for (const auto& parameter : (*body)["parameters"]) {
        const auto& value = parameter["value"]["value"];
        event.parameters[parameter["name"].get<std::string>()] =
            value.is_string() ? value.get<std::string>() : value.dump();
      }
      out.push_back(std::move(event));
    }
    return out;
  }
  // The events received once `count` of them arrived (or the wait ran out).
  std::vector<SentEvent> sent(std::size_t count) {
    EXPECT_TRUE(eventually([&] { return sent().size() >= count; }));
    return sent();
  }

  TestSandbox sandbox;
  test::TestCollector collector;
  AlwaysOnline online;
  // The configuration in force the facade writes and the road's client reads.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  platform::NotificationCenter& center = keptNotificationCenter();
  platform::Application application{center};
  std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>(
      platform::Sandbox::root() / "Library" / "Preferences" / "screens.plist");
  std::shared_ptr<VernaloSessionGate> gate = VernaloSessionGate::create();
  BatchStorageRouter storage{[] {
    return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  }};
  VernaloLaneRegistry registry;
  EventRoad road;
  std::shared_ptr<EventService> events;
  // Where the test's trackers send their events; outlives them.
  FacadeEvents screenEvents{*this};
  // What the test's facade is made with.
  VernaloFacade::Environment facadeEnvironment;
  std::shared_ptr<VernaloFacade> facade;
  std::atomic<int> logged{0};
  std::atomic<int> answered{0};
};

}  // namespace vernalo::testing
