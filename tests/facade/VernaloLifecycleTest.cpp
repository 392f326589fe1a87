// The lifecycle: stops and their flush, starts held during a stop, the SDK's own starts refused,
// restarts, and the older build's queue marker.

#include "facade/FacadeTestSupport.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>

#include "api/Endpoint.hpp"
#include "core/config/BatchingConfiguration.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/EventConverter.hpp"

namespace vernalo::testing {
namespace {

// Adds the start and stop steps to the shared facade fixture. The tests keep a stop pending by
// leaving its recorded flush unreported, look at what the facade does meanwhile, then call
// flush(0)->report() and drain the main thread so that the stop's completions run. Session
// requests seen by the collector show whether a start was really begun.
class LifecycleTest : public FacadeTest {
 protected:
  // A started facade (the session start answered).
  void started() {
    Outcome outcome;
    onMain([&] { facade->start(config(), std::nullopt, "Manual", outcome.callback()); });
    // Waited for outside onMain: the outcome is delivered on the main thread, so a wait there
    // would block its own delivery. A failed assertion returns from this helper only, not from the
    // test that called it.
    ASSERT_EQ(outcome.wait(), SdkStartState::success);
  }
  // Stops on the main thread; `order` receives `name` when the stop completes.
  void stop(std::vector<std::string>& order, const std::string& name) {
    // The name is copied because the completion can run after this helper has returned. The vector
    // is held by reference, so the caller must keep it alive until the stop has completed.
    onMain([&, name] { facade->stop("AppStop", [&order, name] { order.push_back(name); }); });
  }
};

TEST_F(LifecycleTest, AStopBeforeAnyStartLogsAndCompletesOnMain) {
  // Written on the main thread, read here.
  std::atomic<bool> completed{false};
  std::atomic<bool> onMainThread{false};

  // Called straight from the test's thread, unlike the stop helper, so that completion on the main
  // thread is a result of the facade and not of the caller.
  facade->stop("AppStop", [&] {
    // Stored before the completed flag, so the value is final once the wait below sees that flag.
    onMainThread = platform::MainLoop::isMainThread();
    completed = true;
  });

  ASSERT_TRUE(eventually([&] { return completed.load(); }));
  EXPECT_TRUE(onMainThread.load());
  EXPECT_TRUE(logs.contains("SDK did not initialize yet"));
  // Nothing was started, so the stop completes without asking for a flush, and no stop window is
  // left open.
  EXPECT_EQ(flushCount(), 0U);
  EXPECT_FALSE(gate->stopWindow());
  EXPECT_EQ(events->calls(), std::vector<std::string>{"refuse"});  // asked off the main thread
}

// Counts what reaches the recording port from the facade's start and stop.
class CountingRecording final : public VernaloRecordingPort {
 public:
  void install() override { ++installs; }
  void stopAndUninstall() override { ++uninstalls; }
  // Atomic because the starts and stops run on the main thread while the test reads the counts
  // from its own.
  std::atomic<int> installs{0};
  std::atomic<int> uninstalls{0};
};

struct StopCase {
  const char* name;
  bool failedStartFirst;  // a start that installed recording and then failed
};

class StopUninstallTest : public LifecycleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopUninstallTest, EveryStopUninstallsRecordingOnce) {
  auto recording = std::make_shared<CountingRecording>();
  // The fixture's facade was made with the earlier ports, so a new one has to be created after the
  // port is replaced.
  facadeEnvironment.ports.recording = recording;
  facade = VernaloFacade::create(facadeEnvironment);
  if (GetParam().failedStartFirst) {
    // The 403 fails the session start after recording has been installed, which the install count
    // of 1 below confirms.
    collector.answer("/sdk/sessions", test::ScriptedAnswer::reply(403));
    Outcome outcome;
    onMain([&] { facade->start(config(), std::nullopt, "Manual", outcome.callback()); });
    ASSERT_EQ(outcome.wait(), SdkStartState::failure);
    ASSERT_EQ(recording->installs.load(), 1);
  }
  std::vector<std::string> order;

  stop(order, "stop");
  drainMain();

  // Checked before any flush is reported: the uninstall does not wait for the stop to complete.
  // The second check at the end shows that completing adds no further uninstall.
  EXPECT_EQ(recording->uninstalls.load(), 1);
  // A stop may complete without a flush, so one is reported only where it was made.
  if (flushCount() > 0) flush(0)->report();
  drainMain();
  EXPECT_EQ(order, std::vector<std::string>{"stop"});
  EXPECT_EQ(recording->uninstalls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopUninstallTest,
                         ::testing::Values(StopCase{"BeforeAnyStart", false},
                                           StopCase{"AfterAFailedStart", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, TwoStopsMakeOneFlushAndBothCompleteInOrderAfterItsReport) {
  started();
  std::vector<std::string> order;

  stop(order, "first");
  stop(order, "second");
  // Lets both stops reach the facade while the flush is still unreported; the second joins the
  // running stop instead of making another flush.
  drainMain();
  EXPECT_EQ(flushCount(), 1U);
  EXPECT_TRUE(facade->lifecycle().stopIsRunning());
  EXPECT_TRUE(order.empty());

  // One report releases both completions, in the order in which the stops were asked.
  flush(0)->report();
  drainMain();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(facade->lifecycle().stopIsRunning());
  // A completed stop leaves the features off; a start refused for bad input, by contrast, leaves
  // them on.
  EXPECT_FALSE(facade->lifecycle().featuresSwitchedOn());
}

TEST_F(LifecycleTest, AnAppStartDuringAStopIsBegunAfterTheReport) {
  started();
  std::vector<std::string> order;
  stop(order, "stop");
  Outcome held;

  facade->start(config(), std::nullopt, "Manual", held.callback());  // off the main thread
  drainMain();
  // Neither success nor failure is delivered while the stop runs. The single session request below
  // is the one from started().
  EXPECT_EQ(held.count(), 0U);
  EXPECT_EQ(collector.requestsTo("/sdk/sessions").size(), 1U);

  flush(0)->report();
  // The report completes the stop first, and only then is the held start sent, which makes the
  // second session request.
  EXPECT_EQ(held.wait(), SdkStartState::success);
  EXPECT_TRUE(held.onMain);
  EXPECT_EQ(order, std::vector<std::string>{"stop"});
  EXPECT_EQ(collector.requestsTo("/sdk/sessions").size(), 2U);
  EXPECT_TRUE(gate->startRequested());
}

TEST_F(LifecycleTest, AHeldStartFailsWhenAnotherStopCameAfterIt) {
  started();
  std::vector<std::string> order;
  stop(order, "first");
  Outcome held;
  onMain([&] { facade->start(config(), std::nullopt, "Manual", held.callback()); });
  // The order matters: this stop is asked after the held start and so cancels it. Asked before it,
  // it would leave the start to run.
  stop(order, "second");

  flush(0)->report();

  // The one report ends both stops, and the held start is answered with a failure instead of being
  // dropped silently. The session count stays at 1.
  EXPECT_EQ(held.wait(), SdkStartState::failure);
  drainMain();
  EXPECT_TRUE(logs.contains("A start asked before a later stop does not run"));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(collector.requestsTo("/sdk/sessions").size(), 1U);
}

struct RefusedStart {
  const char* name;
  const char* trigger;
  bool stopFirst;  // the app stopped the SDK before
  bool otherLane;  // the start's configuration names another app key
  const char* line;
};

class RefusedStartTest : public LifecycleTest,
                         public ::testing::WithParamInterface<RefusedStart> {};

TEST_P(RefusedStartTest, TheSdksOwnStartIsRefusedWithItsLine) {
  const RefusedStart& c = GetParam();
  started();
  // The stop has to complete inside this block, because its completion writes to the local vector.
  if (c.stopFirst) {
    std::vector<std::string> order;
    stop(order, "stop");
    drainMain();
    flush(0)->report();
    drainMain();
  }
  Outcome outcome;

  onMain([&] {
    // Without another lane no configuration is passed, so the refusal comes from the trigger and
    // the earlier stop. With "other-key" the SDK is still running and only the lane differs.
    facade->start(c.otherLane ? std::optional(config("other-key")) : std::nullopt, std::nullopt,
                  c.trigger, outcome.callback());
  });

  EXPECT_EQ(outcome.wait(), SdkStartState::failure);
  EXPECT_TRUE(logs.contains(c.line));
  EXPECT_EQ(collector.requestsTo("/sdk/sessions").size(), 1U);
  // The refused configuration must not replace the active lane, so the key is still the one from
  // started().
  EXPECT_EQ(registry.currentLane()->appKey, "key-1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStartTest,
    ::testing::Values(
        RefusedStart{"ForegroundAfterStop", "Foreground", true, false,
                     "Session start by the SDK refused: the app has not asked for a start"},
        RefusedStart{"AuthRefreshAfterStop", "AuthRefresh", true, false,
                     "Session start by the SDK refused: the app has not asked for a start"},
        RefusedStart{
            "ForegroundOnAnotherLane", "Foreground", false, true,
            "Session start by the SDK refused: it carries another lane than the active one"},
        RefusedStart{
            "AuthRefreshOnAnotherLane", "AuthRefresh", false, true,
            "Session start by the SDK refused: it carries another lane than the active one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, ARestartHoldsEventsStopsAndReleasesThemAfterItsStart) {
  started();

  // A restart takes no completion callback, so the test follows it through the flush and the
  // recorded event calls.
  facade->restart("manualRestart", std::nullopt, std::nullopt);
  ASSERT_TRUE(eventually([&] { return flushCount() == 1; }));
  flush(0)->report();

  ASSERT_TRUE(eventually([&] {
    const auto calls = events->calls();
    return !calls.empty() && calls.back() == "release";
  }));
  const auto calls = events->calls();
  // hold first; the stop (asked off the main thread) refuses new events; then the new start's
  // window; the release comes with its completion.
  const auto at = [&](const std::string& call) {
    // A call that was not recorded gets the index calls.size(), so a missing "hold" fails the
    // comparison below. With "hold" first and "refuse" second it reads 0 < 1.
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  EXPECT_LT(at("hold"), at("refuse"));
  EXPECT_EQ(collector.requestsTo("/sdk/sessions").size(), 2U);
  // Index 0 is the request from started(); index 1 is the restart's, which must carry the
  // restart's own trigger.
  EXPECT_NE(collector.requestsTo("/sdk/sessions")[1].body.find(R"("trigger":"manualRestart")"),
            std::string::npos);
}

TEST_F(LifecycleTest, ARestartOfANeverStartedSdkStartsWithoutAStop) {
  // The configuration is passed here because no earlier start has supplied one.
  facade->restart("manualRestart", std::nullopt, config());

  ASSERT_TRUE(eventually([&] {
    const auto calls = events->calls();
    return !calls.empty() && calls.back() == "release";
  }));
  EXPECT_EQ(flushCount(), 0U);
  EXPECT_EQ(events->calls().front(), "hold");
}

// The marker file of an older build's queue folder, and one lane-less queued event.
struct Marker {
  const char* name;
  std::optional<std::string> content;  // "collector": the collector's URL; none: no file
  bool oldLane;                        // the lane-less event's lane becomes an old lane
};

class MarkerTest : public LifecycleTest, public ::testing::WithParamInterface<Marker> {};

TEST_P(MarkerTest, LaneLessEventsJoinTheMarkersLaneAndTheMarkerGoes) {
  const Marker& m = GetParam();
  const auto folder = VernaloEventQueueEndpoint::queueDirectory();
  std::filesystem::create_directories(folder);
  // An empty optional never equals "collector", so the no-marker case ends up with an empty
  // endpoint that is not written to a file.
  const std::string endpoint =
      m.content == "collector" ? collector.baseUrl() : m.content.value_or("");
  if (m.content) std::ofstream(folder / "endpoint") << endpoint;
  // Stored before the start, since it is the start that sets off the adoption.
  ASSERT_TRUE(storage->store(EventConverter::createBatchableEvent(
      APIEndpoint::Event(), std::string(R"({"name":"old"})"), std::nullopt, kDefaultMaxEventAge)));

  started();

  // The adoption runs behind the queue's first read, off the start's path.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(folder / "endpoint"); }));
  // The marker names only a URL; the app key is that of the start. Without a marker the event
  // joins the lane of the collector's URL.
  const std::string legacyLane =
      VernaloLane{m.content ? endpoint : collector.baseUrl(), "key-1"}.id();
  EXPECT_EQ(storage->eventCount(legacyLane).value().all, 1);
  EXPECT_EQ(registry.oldLane(legacyLane).has_value(), m.oldLane);
}

INSTANTIATE_TEST_SUITE_P(Cases, MarkerTest,
                         ::testing::Values(Marker{"SameEndpoint", "collector", false},
                                           Marker{"OtherEndpoint", "https://old.example", true},
                                           Marker{"NoMarker", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vernalo::testing
