/*
 * Drives SDK starts end to end against a local collector. A start assembles its body from fixed
 * device facts and a network reading, posts it to /sdk/sessions, stores the settings found in the
 * answer and then turns the feature switches, which here only append to a shared list. The gate
 * decides whether an answered start may switch at all, so a test that expects switches after one
 * calls noteStartRequested first. Bounded waits follow the manual clock: a reading that never
 * answers is given up when the test advances it. The lane port can change the current lane in the
 * middle of an assembly.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <set>

#include "client/APIClient.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/network/NetworkMonitor.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "events/storage/LaneId.hpp"
#include "facade/Features.hpp"
#include "facade/SDKService.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "platform/dispatch/MainLoop.hpp"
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
namespace {

using test::ScriptedAnswer;

// Constant device facts for the start body. Several are deliberately uneven, such as 390.7 points
// or a battery level of 0.4567, so that the rounding on the way into the body shows in the result.
class FixedFacts final : public StartFactsSource {
 public:
  std::string applicationState() override { return "Foreground"; }
  ScreenFacts mainScreen() override { return ScreenFacts{390.7, 844.2, 3}; }
  void checkRemoteNotificationRegistration(std::function<void(bool)> answer) override {
    // The answer is queued on the main queue rather than given inside the call, so an assembly has
    // to cope with a fact that arrives separately from the others.
    platform::DispatchQueue::main().async([answer = std::move(answer)] { answer(true); });
  }
  bool locationAuthorized() override { return true; }
  std::string deviceName() override { return "Test Phone"; }
  float batteryLevel() override { return 0.4567F; }
  std::string batteryState() override { return "Charging"; }
  bool isLowPowerModeEnabled() override { return true; }
  std::string deviceType() override { return "Tablet"; }
  std::string osName() override { return "iPadOS"; }
  std::string osVersion() override { return "17.2"; }
  Connection connection() override { return Connection{true, ConnectionType::WiFi, false, false}; }
  bool isEmulatedDevice() override { return true; }
};

// A reading that answers at once, or never.
class StubReading final : public NetworkReading {
 public:
  explicit StubReading(std::optional<std::string> value) : value_(std::move(value)) {}
  void read(std::function<void(const std::string&)> answer) override {
    // With no value the callback is simply dropped, and an assembly waiting for it can go on only
    // through its time bound.
    if (value_) answer(*value_);
  }
  void cancel() override {}
  std::string cached() override { return "Unknown"; }

 private:
  std::optional<std::string> value_;
};

// The current lane as the lane registry reports it, read by the service through its gate.
class SwitchableLanes final : public LaneRegistryPort {
 public:
  void setCurrent(const std::string& endpoint, const std::string& appKey) {
    std::lock_guard lock(mutex_);
    current_ = PipelineLane{endpoint, appKey};
  }
  bool isCurrent(const std::optional<std::string>& laneId) override {
    // currentLane() takes the lock itself and returns a copy. Locking here as well would lock the
    // same non-recursive mutex twice on one thread.
    auto current = currentLane();
    // A missing id or a missing current lane counts as current, so tests that never call
    // setCurrent are not held up by the lane check. The result is false just when both ids are
    // known and differ.
    return !laneId || !current || current->id() == *laneId;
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

std::string startAnswer(const SdkSettings& settings, const std::string& sessionId = "s-new") {
  // The body is joined as text around the settings' own JSON. The session id goes in without
  // escaping, so it must not contain quotes or backslashes.
  return R"({"token":"tok-1","sessionId":")" + sessionId + R"(","sdkConfiguration":)" +
         settings.toJson().dump() + "}";
}

// Collects the member names of one level only. Values and order play no part in a comparison, and
// a nested object needs a call of its own.
std::set<std::string> keysOf(const json::Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

class SDKServiceTest : public ManualClockTest {
 protected:
  SDKServiceTest() {
    // This stored address is what leads the services' requests to the collector.
    Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
    configuration->update([](SdkConfiguration& c) { c.apiKey = "app-key-1"; });
    // Walks the enum by number from zero up to uploadTimer, so a feature added after uploadTimer
    // would get no recording switch until this bound is moved.
    for (int f = 0; f <= static_cast<int>(Feature::uploadTimer); ++f) {
      const auto feature = static_cast<Feature>(f);
      // The three functions are on, off and state. The state reads `enabled`, which turning a
      // switch does not change; a test that needs a feature reported as on fills that set itself.
      features[feature] = {[this, feature] { record(feature, ".on"); },
                           [this, feature] { record(feature, ".off"); },
                           [this, feature] { return enabled.count(feature) > 0; }};
    }
    // This hook and the two after it write entries without an .on or .off ending, which is how
    // switched() leaves them out while recorded() still shows their place in the order.
    features.crashReports = [this](const std::string& lane) {
      std::lock_guard lock(mutex);
      switches.push_back("crashReports " + lane);
    };
    features.networkPerformanceHosts = [this](const std::set<std::string>& hosts) {
      std::lock_guard lock(mutex);
      switches.push_back("hosts " + std::to_string(hosts.size()));
    };
    features.pendingEventsCheck = [this] {
      std::lock_guard lock(mutex);
      switches.push_back("pendingCheck");
    };
    TokenAwareAPIClient::Environment environment;
    environment.configuration = configuration;
    environment.gate = gate;
    environment.center = &center;
    environment.transport = std::make_shared<URLSessionTransport>(
        std::string_view("lane"), std::nullopt, platform::UrlSessionConfiguration{});
    client = TokenAwareAPIClient::create(environment);
    api = std::make_unique<APIClient>(client);
  }
  ~SDKServiceTest() override {
    // Waits for the blocks queued on the main queue before this one, since they may still use the
    // fixture. It runs in the destructor body, when the members are still alive.
    platform::DispatchQueue::main().sync([] {});
  }

  void record(Feature feature, const char* what) {
    std::lock_guard lock(mutex);
    // The switched services read the stored settings: they must be there first.
    if (!Storage::retrieve(StorageKey::lastKnownSdkSettings)) switches.push_back("unstored!");
    // A switch turned too early leaves "unstored!" just before its own entry. switched() filters
    // that marker out, so only tests comparing the full recorded() list notice it.
    switches.push_back(featureName(feature) + std::string(what));
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock, because switches may still be turned on other threads
    // while the caller looks through the list.
    return switches;
  }
  // Only the feature switches ("… .on", "… .off").
  std::vector<std::string> switched() {
    std::vector<std::string> out;
    for (const auto& entry : recorded()) {
      if (entry.ends_with(".on") || entry.ends_with(".off")) out.push_back(entry);
    }
    return out;
  }
  // `batching`: the limits its answers update (none: limits of its own).
  std::shared_ptr<SDKService> service(std::optional<std::string> reading = "WiFi",
                                      BatchingConfiguration* batching = nullptr) {
    SDKService::Environment environment;
    environment.gate = gate;
    environment.facts = std::make_shared<FixedFacts>();
    // The factory keeps its own copy of `reading`, as it may be called after this function has
    // returned, and makes a new reader on each call.
    environment.network = [reading] { return std::make_unique<StubReading>(reading); };
    environment.features = &features;
    environment.configuration = configuration;
    // A test that passes limits keeps hold of them and can look at what an answer did to them.
    environment.batching = batching;
    return SDKService::create(*api, environment);
  }
  // Collects one start's outcome.
  struct Outcome {
    std::mutex mutex;
    std::vector<SdkStartState> states;
    std::function<void(SdkStartState)> callback() {
      // Every call is kept, in order, rather than just the latest one, so the first outcome cannot
      // be overwritten by a later call.
      return [this](SdkStartState state) {
        std::lock_guard lock(mutex);
        states.push_back(state);
      };
    }
    // Does not wait. An empty result means that no outcome has come yet, which lets a test check
    // what was decided before start() returned.
    std::optional<SdkStartState> first() {
      std::lock_guard lock(mutex);
      if (states.empty()) return std::nullopt;
      return states.front();
    }
    std::optional<SdkStartState> wait() {
      // On a timeout this expectation fails and the result is empty, so the caller's comparison
      // fails as well instead of reading from an empty list.
      EXPECT_TRUE(eventually([&] { return first().has_value(); }));
      return first();
    }
  };

  // The suite reads the lines its subjects write at info and above.
  LoggerLevels levels{LogLevel::info};
  // Members are initialised in the order written here, before the constructor body runs, so the
  // sandbox is in place by the time that body writes to Storage.
  TestSandbox sandbox;
  test::TestCollector collector;
  platform::NotificationCenter& center = keptNotificationCenter();
  std::shared_ptr<SwitchableLanes> lanes = std::make_shared<SwitchableLanes>();
  // The configuration in force whose app key the start requests carry.
  std::shared_ptr<ConfigurationInForce> configuration = std::make_shared<ConfigurationInForce>();
  // Has to stay below `lanes`, which it takes at construction; placed above, it would read a
  // pointer that is not yet initialised.
  std::shared_ptr<VernaloSessionGate> gate = VernaloSessionGate::create(nullptr, lanes);
  std::shared_ptr<TokenAwareAPIClient> client;
  std::unique_ptr<APIClient> api;
  std::mutex mutex;
  std::vector<std::string> switches;
  std::set<Feature> enabled;
  // The switches the services under test turn; each records what was asked of it.
  Features features;
};

TEST_F(SDKServiceTest, AStartPostsTheStartBodyAndSwitchesTheFeatures) {
  // The earlier session's id has to go out in the body before the answer replaces it with s-new;
  // both ends are checked below.
  SessionIdWrites::storeOnly().write(std::string("s-previous"));
  SdkSettings settings;
  settings.applicationHealthSettings.crashReportingEnabled = true;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(settings)));
  // Without this mark the gate takes the SDK as stopped, and the answer would store its settings
  // but turn no switch.
  gate->noteStartRequested();
  auto start = service();
  Outcome outcome;

  start->start(ConfigurationInForce::placeholder(), User(), "Manual", outcome.callback());

  EXPECT_EQ(outcome.wait(), SdkStartState::success);
  EXPECT_FALSE(start->isInitializing());
  EXPECT_EQ(Storage::sessionId(), "s-new");
  const auto sent = collector.requestsTo("/sdk/sessions");
  ASSERT_EQ(sent.size(), 1u);
  // The token only comes with the answer to this request, so the request itself goes out without
  // one.
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  auto body = json::parse(sent[0].body);
  ASSERT_TRUE(body);
  // Exactly the members the start body writes: every one, with a user, a bundle id and an
  // advertising id, without a location.
  StartRequest written;
  written.user = User();
  written.application.bundleId = "";
  written.device.advertisingId = "";
  // The reference comes from the same toJson, so a member added to StartRequest need not be listed
  // here by hand.
  const json::Json reference = written.toJson();
  EXPECT_EQ(keysOf(*body), keysOf(reference));
  for (const char* part : {"application", "device", "sdk"}) {
    EXPECT_EQ(keysOf((*body)[part]), keysOf(reference[part])) << part;
  }
  EXPECT_EQ((*body)["sdk"]["trigger"], "Manual");
  EXPECT_EQ((*body)["sdk"]["apiKey"], "app-key-1");
  EXPECT_EQ((*body)["application"]["sessionId"], "s-previous");
  EXPECT_EQ((*body)["application"]["state"], "Foreground");
  // The bounds lose their fractions: 390.7 by 844.2 becomes 390 by 844. The resolution further
  // down multiplies before it cuts, so 390.7 x 3 = 1172.1 gives 1172, whereas the cut bounds would
  // have given 390 x 3 = 1170.
  EXPECT_EQ((*body)["application"]["bounds"], json::Json::parse(R"({"width":390,"height":844})"));
  EXPECT_EQ((*body)["application"]["permissions"]["remoteNotifications"], true);
  // The body carries the rounded level as a number, not as text: 0.4567 becomes 0.46.
  EXPECT_EQ((*body)["device"]["battery"]["level"], 0.46);
  EXPECT_EQ((*body)["device"]["resolution"], json::Json::parse(R"({"width":1172,"height":2532})"));
  EXPECT_EQ((*body)["device"]["powerMode"], "LowPower");
  EXPECT_EQ((*body)["device"]["type"], "Tablet");
  EXPECT_EQ((*body)["device"]["isVirtual"], true);
  // The opened gate asked for the pending-events check first; then the features switch.
  auto order = switched();
  // The list is read straight after the outcome arrived, so the switches have to be turned before
  // the success callback runs.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "Event Tracker.on");
  EXPECT_NE(std::find(order.begin(), order.end(), "Crash Reporting.on"), order.end());
}

TEST_F(SDKServiceTest, WithoutAStoredSessionTheBodyCarriesAnEmptySessionId) {
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(SdkSettings{})));
  Outcome outcome;
  auto start = service();
  start->start(ConfigurationInForce::placeholder(), std::nullopt, "Foreground", outcome.callback());
  EXPECT_EQ(outcome.wait(), SdkStartState::success);
  auto body = json::parse(collector.requestsTo("/sdk/sessions").at(0).body);
  ASSERT_TRUE(body);
  // With no stored id the key is still sent, holding empty text; a missing key would read as null
  // here and fail the comparison.
  EXPECT_EQ((*body)["application"]["sessionId"], "");
  EXPECT_EQ((*body)["sdk"]["trigger"], "Foreground");
}

TEST_F(SDKServiceTest, FeaturesSwitchInTheirOrderAfterTheSettingsAreStored) {
  // The crash report hook receives the current lane's id, so a lane must be set. laneIdFor
  // computes the same id from the same endpoint and key for the expected lists.
  lanes->setCurrent("https://a.example", "key");
  const std::string lane = laneIdFor("https://a.example", "key");
  struct Row {
    const char* name;
    SdkSettings settings;
    std::vector<std::string> order;
  };
  SdkSettings allOn;
  allOn.analyticsSettings = {true, true};
  allOn.applicationHealthSettings.crashReportingEnabled = true;
  allOn.performanceSettings.enabled = true;
  // Two hosts give the entry "hosts 2". Without a list the hook is still called, with an empty
  // set, which gives "hosts 0" in the other row.
  allOn.performanceSettings.whitelistedHosts = std::vector<std::string>{"a.com", "b.com"};
  allOn.locationSettings.enabled = true;
  allOn.locationSettings.visitsEnabled = true;
  // Each row is the complete sequence, hooks included. Event Tracker and Upload Timer go on even
  // when every setting is off, while the others follow their settings, and the pending-events
  // check comes last in both rows.
  const std::vector<Row> rows = {
      {"all off",
       SdkSettings{},
       {"Event Tracker.on", "App Lifecycle Events.off", "Crash Reporting.off",
        "crashReports " + lane, "Screen Tracker.off", "hosts 0", "URL Performance.off",
        "Location Tracker.off", "Visits.off", "Upload Timer.on", "pendingCheck"}},
      {"all on",
       allOn,
       {"Event Tracker.on", "App Lifecycle Events.on", "Crash Reporting.on", "crashReports " + lane,
        "Screen Tracker.on", "hosts 2", "URL Performance.on", "Location Tracker.on", "Visits.on",
        "Upload Timer.on", "pendingCheck"}},
  };
  auto start = service();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Taking the stored settings away makes each row prove the storing anew. Otherwise the second
    // row would find those of the first, and a switch turned too early would pass unnoticed.
    Storage::remove(StorageKey::lastKnownSdkSettings);
    switches.clear();
    start->startFeatures(row.settings);
    EXPECT_EQ(recorded(), row.order);
    EXPECT_EQ(Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings), row.settings);
  }
}

TEST_F(SDKServiceTest, TheRestoreAppliesOnlyStoredSettingsAndTheStopSwitchesEverythingOff) {
  auto start = service();
  LogCapture log;
  start->updateFeaturesEnableStateAccordingToLastStart();
  // With no stored settings there is nothing to restore, and not even a switch to off is made.
  EXPECT_TRUE(recorded().empty());

  Storage::set(StorageKey::lastKnownSdkSettings, SdkSettings{});
  start->updateFeaturesEnableStateAccordingToLastStart();
  EXPECT_FALSE(recorded().empty());

  switches.clear();
  start->stop();
  // A stop has an order of its own: Upload Timer goes off before Screen Tracker, although a start
  // turns it on after all the other switches.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"Event Tracker.off", "App Lifecycle Events.off",
                                                  "Crash Reporting.off", "Upload Timer.off",
                                                  "Screen Tracker.off", "URL Performance.off",
                                                  "Location Tracker.off"}));
}

TEST_F(SDKServiceTest, ASecondStartWhileTheFirstAssemblesIsSkippedAndASilentMonitorCannotWedgeIt) {
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(SdkSettings{})));
  // The reading never answers, which holds the first start in its assembly for as long as the
  // clock stands still.
  auto start = service(std::nullopt);
  Outcome first;
  Outcome second;
  LogCapture log;

  start->start(ConfigurationInForce::placeholder(), std::nullopt, "Manual", first.callback());
  start->start(ConfigurationInForce::placeholder(), std::nullopt, "Manual", second.callback());

  // Read without waiting, so the second start must be turned away before its start() call returns.
  EXPECT_EQ(second.first(), SdkStartState::skipped);
  EXPECT_TRUE(start->isInitializing());
  EXPECT_EQ(collector.requestCount(), 0u);

  // Reaching the bound ends the wait for the silent reading, and the request goes out without it.
  clock->advance(SDKService::kNetworkReadingBound);
  EXPECT_EQ(first.wait(), SdkStartState::success);
  EXPECT_FALSE(start->isInitializing());
  // One request in total shows that the skipped start was not merely put off until the first had
  // finished.
  EXPECT_EQ(collector.requestCount(), 1u);
}

TEST_F(SDKServiceTest, AStartAndALaneRefreshAssemblyAtOnceBothComplete) {
  platform::PathMonitor::setHostPath(platform::NetworkPath{});
  NetworkMonitor monitor;
  // Built by hand because service() would supply a stub reading, while this test needs real
  // readings of a monitor.
  SDKService::Environment environment;
  environment.gate = gate;
  environment.facts = std::make_shared<FixedFacts>();
  // Both services draw their readings from this one monitor, so two of them can be under way on it
  // at the same time.
  environment.network = SDKService::readingsOf(monitor);
  environment.features = &features;
  environment.configuration = configuration;
  auto starting = SDKService::create(*api, environment);
  auto refreshing = SDKService::create(*api, environment);
  // Atomic because the two callbacks come from separate services and may run on different threads.
  std::atomic<int> built{0};

  starting->generateStartRequest("Manual", std::nullopt, ConfigurationInForce::placeholder(),
                                 [&](StartRequest) { ++built; });
  refreshing->generateStartRequest("AuthRefresh", std::nullopt, ConfigurationInForce::placeholder(),
                                   [&](StartRequest) { ++built; });

  EXPECT_TRUE(eventually([&] { return built == 2; }));
  // The host path is set through a static call and would outlast this test. The check above does
  // not end the test when it fails, so the path is taken back in that case too.
  platform::PathMonitor::setHostPath(std::nullopt);
}

// Old lanes without a token each assemble a start request for their refresh, each service on
// queues of its own. More assemblies at once than the serial queues' pool has threads must all
// complete: a collector that waited for its update queue's turn would hold a pool thread while that
// turn needs one.
TEST_F(SDKServiceTest, MoreAssembliesAtOnceThanThePoolHasThreadsAllComplete) {
  // This number has to stay above the pool's thread count. Below it every assembly could have a
  // thread to itself, and one that blocks its thread would go unnoticed.
  constexpr int kAssemblies = 48;
  std::vector<std::shared_ptr<SDKService>> services;
  // All services are created before the first assembly begins, and the vector keeps them alive
  // until the requests are built.
  for (int i = 0; i < kAssemblies; ++i) services.push_back(service());
  std::atomic<int> built{0};
  for (auto& each : services) {
    each->generateStartRequest("AuthRefresh", std::nullopt, ConfigurationInForce::placeholder(),
                               [&](StartRequest) { ++built; });
  }
  EXPECT_TRUE(eventually([&] { return built == kAssemblies; }));
}

TEST_F(SDKServiceTest, ALaneSwitchWhileAssemblingEndsUnsentAndKeepsTheStartMarked) {
  lanes->setCurrent(collector.baseUrl(), "key-a");
  auto start = service(std::nullopt);
  Outcome outcome;
  start->start(ConfigurationInForce::placeholder(), std::nullopt, "Manual", outcome.callback());

  // The endpoint stays the same and only the key changes, which is enough to make it another lane,
  // since the id is derived from both.
  lanes->setCurrent(collector.baseUrl(), "key-b");
  clock->advance(SDKService::kNetworkReadingBound);

  EXPECT_EQ(outcome.wait(), SdkStartState::failure);
  // This failure leaves the mark set, unlike a failure answered by the server. Another start would
  // be skipped until clearInitializing() is called, as happens next.
  EXPECT_TRUE(start->isInitializing());
  EXPECT_EQ(collector.requestCount(), 0u);
  start->clearInitializing();
  Outcome next;
  start->start(ConfigurationInForce::placeholder(), std::nullopt, "Manual", next.callback());
  // The new start is held up by its silent reading as well, so an empty outcome is fine here; what
  // counts is that it was not skipped.
  EXPECT_NE(next.first(), SdkStartState::skipped);
}

TEST_F(SDKServiceTest, AFailedStartClearsTheMarkAndAStopInFlightOnlyStoresTheSettings) {
  auto start = service();
  LogCapture log;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(500));
  Outcome failed;
  start->start(ConfigurationInForce::placeholder(), std::nullopt, "Manual", failed.callback());
  EXPECT_EQ(failed.wait(), SdkStartState::failure);
  // A start that the server refused is over, so its mark is gone and the next start below can run
  // without clearInitializing().
  EXPECT_FALSE(start->isInitializing());
  EXPECT_TRUE(log.contains("Vernalo init error from API: "));

  // The app never asked for a start (or stopped meanwhile): nothing is switched.
  SdkSettings settings;
  settings.locationSettings.enabled = true;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(settings)));
  Outcome stopped;
  start->start(ConfigurationInForce::placeholder(), std::nullopt, "Manual", stopped.callback());
  EXPECT_EQ(stopped.wait(), SdkStartState::success);
  // noteStartRequested was not called in this test. The start itself still succeeds and its
  // settings are stored for later, but the gate keeps the switches from turning.
  EXPECT_TRUE(switched().empty());
  EXPECT_EQ(Storage::get<SdkSettings>(StorageKey::lastKnownSdkSettings), settings);
  EXPECT_TRUE(log.contains("SDK stopped while its start was in flight; features stay off"));
}

TEST_F(SDKServiceTest, TheFeatureDumpShowsEachSwitch) {
  enabled = {Feature::eventService, Feature::crashReporting};
  LogCapture log;
  const auto level = ls.logLevel();
  ls.setLogLevel(LogLevel::verbose);
  service()->dumpFeaturesState();
  // The former level is put back before the checks, so a failing line cannot leave the logger at
  // verbose.
  ls.setLogLevel(level);
  // The labels are padded to 16 characters, the length of "Location Tracker", so that the colons
  // line up.
  for (const char* line :
       {"Event Tracker   : true", "Screen Tracker  : false", "URL Performance : false",
        "Crash Reporting : true", "Location Tracker: false"}) {
    EXPECT_TRUE(log.contains(line)) << line;
  }
}

// A start answer whose connectivity limits are zero or negative must not make the queue drop the
// device's data: each such limit is refused with a warning and keeps its last good value, so the
// records made after the start live their full age and are still there to be sent.
TEST_F(SDKServiceTest, HostileConnectivityLimitsInAStartAnswerLoseNoQueuedEvent) {
  using Limits = BatchingConfiguration::ConnectivityLimits;
  struct Row {
    const char* what;
    std::optional<Limits> earlier;  // applied by an earlier answer
    ConnectivitySettings hostile;
    double age;
    std::int64_t perBatch;
    int refused;
  };
  // The first limit is in hours and the expected age in seconds: 24 gives 86400, and the default
  // of 259200 is 72 hours. In the third row the zeros must keep the earlier 24 and 8, not fall
  // back to the defaults. The last row has a single zero and so a single refusal, and its good
  // value of 20 events per batch still takes effect.
  const Row rows[] = {
      {"zeros after the defaults", std::nullopt, {0, 0, 0, 0}, 259200, 50, 4},
      {"minus one after the defaults", std::nullopt, {-1, -1, -1, -1}, 259200, 50, 4},
      {"zeros after a good answer", Limits{24, 8, 4096, 5}, {0, 0, 0, 0}, 86400, 8, 4},
      {"a zero age beside good limits", std::nullopt, {0, 20, 65536, 30}, 259200, 20, 1},
  };
  constexpr int kEvents = 10;
  // The events are stored under the id made from the collector's address and the fixture's app
  // key, and are counted and selected by that id below.
  const std::string lane = laneIdFor(collector.baseUrl(), "app-key-1");
  auto storage =
      BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  // Each row's limits start from the defaults; all outlive every row's service.
  std::deque<BatchingConfiguration> rowLimits;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A deque leaves its existing elements in place when it grows, so the pointers handed to
    // earlier services stay valid; a vector could move the elements.
    auto& limits = rowLimits.emplace_back();
    auto start = service("WiFi", &limits);
    if (row.earlier) limits.updateFromConnectivitySettings(row.earlier);
    // The rows share one event store, so what an earlier row left behind would spoil the counts of
    // this one.
    ASSERT_TRUE(storage->removeAll());
    SdkSettings settings;
    settings.connectivity = row.hostile;
    collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, startAnswer(settings)));
    gate->noteStartRequested();
    LogCapture log;
    Outcome outcome;
    start->start(ConfigurationInForce::placeholder(), std::nullopt, "Manual", outcome.callback());
    ASSERT_EQ(outcome.wait(), SdkStartState::success);
    EXPECT_EQ(log.count("is not positive; the limit keeps its last good value"), row.refused);
    EXPECT_EQ(limits.maxEventAge(), row.age);
    EXPECT_EQ(limits.maxEventsPerBatch(), row.perBatch);

    for (int i = 0; i < kEvents; ++i) {
      const auto event = EventConverter::createBatchableEvent(
          APIEndpoint::Event(),
          R"({"name":"e)" + std::to_string(i) + R"(","state":{"sessionId":"s-new"}})", lane,
          limits.maxEventAge());
      // The lifetime written into each event has to equal the limit in force; a zero taken over
      // from the answer would make it expire the moment it was created.
      EXPECT_EQ(event.metadata.expiresAt - event.metadata.createdAt, row.age);
      ASSERT_TRUE(storage->store(event));
    }
    // A minute on, and past the hourly clean-up: nothing expired, everything selectable.
    clock->advance(std::chrono::seconds(61));
    ASSERT_TRUE(storage->cleanup());
    // Together with the first step that is 3661 seconds, far below the shortest age in the table,
    // 86400, so neither clean-up may remove anything.
    clock->advance(std::chrono::seconds(3600));
    ASSERT_TRUE(storage->cleanup());
    EXPECT_EQ(storage->eventCount(lane).value().all, kEvents);
    // A batch is limited by count: the row with 8 per batch gets 8 of its 10 events, while the
    // rows with 20 and 50 get all 10.
    EXPECT_EQ(
        storage->getEventsForBatch(lane, limits.maxEventsPerBatch(), limits.maxBatchBytes(), {})
            .size(),
        static_cast<std::size_t>(std::min<std::int64_t>(kEvents, row.perBatch)));
  }
}

TEST(SDKServiceTexts, BatteryLevelAndResolutionTexts) {
  struct Row {
    float level;
    const char* text;
  };
  // Levels are rounded to two places, but whole ones keep a single decimal, as in "1.0". 0.125 is
  // exact in binary and therefore a true tie, which goes up to 0.13. A negative level is written
  // out like the rest.
  for (const Row& row : {Row{0.4567F, "0.46"}, Row{1.0F, "1.0"}, Row{-1.0F, "-1.0"},
                         Row{0.37F, "0.37"}, Row{0.125F, "0.13"}}) {
    EXPECT_EQ(SDKService::batteryLevelText(row.level), row.text) << row.level;
  }
  // A whole number keeps its ".0", and a fraction gets no more digits than it needs.
  EXPECT_EQ(SDKService::shortestDecimal(1172.0), "1172.0");
  EXPECT_EQ(SDKService::shortestDecimal(1172.1), "1172.1");
}

}  // namespace
}  // namespace vernalo::testing
