// Screen recording through the SDK's public calls: a key window of the UI layer is recorded from
// the start, the start answer opens upload, and the stop's flush delivers the recording to the
// collection service before the stop completes; an erasure asked from a worker thread returns
// only once every record file is gone.

#include <string>
#include <thread>

#include "journeys/RecordingJourney.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/FixtureScreens.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

class ScreenRecordingJourney : public ::testing::Test {
 public:
  void SetUp() override {
    platform::DispatchQueue::main().sync([this] { screen = makeLoginScreen(); });
  }
  void TearDown() override {
    platform::DispatchQueue::main().sync([this] {
      screen = {};
      platform::Application::shared().reset();
    });
  }

  // Starts the SDK against `collector` with a start answer that leaves recording on its defaults
  // (on, screenshots), asks for a capture and waits until a record file is stored.
  void startAndRecord(TestCollector& collector, const std::string& name) {
    lane = laneOf(collector, "key-" + name);
    collector.answer("/sdk/sessions",
                     ScriptedAnswer::reply(200, test::startAnswer("tok-" + name, "ses-" + name)));
    ASSERT_EQ(startOnMain(SdkConfiguration("key-" + name, collector.baseUrl(), std::nullopt,
                                           std::nullopt, LogLevel::error)),
              SdkStartState::success);
    Vernalo::shared().requestScreenRecordingCapture();
    ASSERT_TRUE(eventually([this] { return recordFilesOf(lane) > 0; }, kJourneyWait));
  }

  LoginScreen screen;
  // The journey's lane: records other journeys left wait in the app folder for their own lanes.
  std::string lane;
};

TEST_F(ScreenRecordingJourney, TheStopFlushDeliversTheRecordingBeforeTheStopCompletes) {
  TestCollector collector;
  // The frame waits in the install's buffer (fewer than ten records flush nothing before the stop).
  startAndRecord(collector, "recording");

  ASSERT_TRUE(stopAndWait());
  const auto shots = collector.requestsTo("/sdk/screen-recording/shots").size() +
                     requestsCarrying(collector, "/sdk/ingest/bundles", "screenRecordings");
  EXPECT_GE(shots, 1U);
  EXPECT_EQ(recordFilesOf(lane), 0U);  // delivered and deleted
}

TEST_F(ScreenRecordingJourney, AnErasureFromAWorkerThreadReturnsOnceEveryRecordIsGone) {
  TestCollector collector;
  startAndRecord(collector, "erasure");

  std::thread worker([] { Vernalo::shared().clearStoredData(); });
  worker.join();
  EXPECT_EQ(recordFiles(), 0U);
  ASSERT_TRUE(stopAndWait());
}

}  // namespace
}  // namespace vernalo::testing
