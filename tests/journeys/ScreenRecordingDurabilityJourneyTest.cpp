// Screen recording's records through the SDK's public calls when things go wrong: a process killed
// while its recording waits in the buffer leaves records the next start uploads exactly once; the
// records of a lane the app left go to that lane's own service, never to the new one, and the lane
// is retired once they are gone; a stop whose upload is held past the stop's bound completes at
// the bound, once, with the recording already on its way.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "events/lanes/VernaloLaneRegistry.hpp"
#include "facade/VernaloSdk.hpp"
#include "journeys/JourneySupport.hpp"
#include "journeys/RecordingJourneySupport.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {
namespace {

namespace fs = std::filesystem;
using test::ScriptedAnswer;
using test::TestCollector;

constexpr const char* kKilledRootVariable = "VERNALO_KILLED_RECORDER_ROOT";
constexpr const char* kKilledUrlVariable = "VERNALO_KILLED_RECORDER_URL";
constexpr const char* kKilledKey = "key-killed";

// The journeys' app folder (the one JourneyProcess sets for this process).
fs::path journeyRoot() {
  return fs::temp_directory_path() / ("vernalo-journeys-" + std::to_string(::getpid()));
}

SdkConfiguration configFor(const std::string& key, const std::string& url) {
  return SdkConfiguration(key, url, std::nullopt, std::nullopt, LogLevel::error);
}

// Erases every record from a worker thread, which returns once the files are gone.
void eraseRecords() {
  std::thread worker([] { Vernalo::shared().clearStoredData(); });
  worker.join();
}

// Run only as the child of the killed-recorder journey: a host app over the parent's app folder
// records its sign-in screen and is killed while the record waits in the recording's buffer.
TEST(KilledRecorderChild, RecordsAndIsKilled) {
  const char* root = std::getenv(kKilledRootVariable);
  const char* url = std::getenv(kKilledUrlVariable);
  if (root == nullptr || url == nullptr) GTEST_SKIP() << "runs as a child process only";
  VernaloHost::setSandboxRoot(root);
  LoginScreen screen;
  platform::DispatchQueue::main().sync([&] { screen = makeLoginScreen(); });
  ASSERT_EQ(startOnMain(configFor(kKilledKey, url)), SdkStartState::success);
  Vernalo::shared().requestScreenRecordingCapture();
  ASSERT_TRUE(eventually([&] { return recordFilesUnder(root) > 0; }, kJourneyWait));
  std::raise(SIGKILL);
}

TEST(ScreenRecordingDurabilityJourney,
     AKilledProcesssBufferedRecordsAreUploadedOnceByTheNextStart) {
  TestCollector collector;
  collector.answer("/sdk/sessions",
                   ScriptedAnswer::reply(200, test::startAnswer("tok-killed", "ses-killed")));
  const auto root = journeyRoot();
  const auto lane = laneOf(collector, kKilledKey);
  fs::create_directories(root);
  const auto output = root / "killed-recorder.log";

  const int status = runThisProgram("KilledRecorderChild.*",
                                    {std::string(kKilledRootVariable) + "=" + root.string(),
                                     std::string(kKilledUrlVariable) + "=" + collector.baseUrl()},
                                    output, std::chrono::seconds(60));
  ASSERT_EQ(status, -1) << contentOf(output);
  // Killed, the child ends without the exit status its sanitizer would report through.
  EXPECT_EQ(sanitizerReports(contentOf(output)), std::vector<std::string>{}) << contentOf(output);
  const std::size_t left = recordFilesOfLane(root, lane);
  ASSERT_GT(left, 0U);
  ASSERT_TRUE(recordingsReceived(collector).empty()) << "the killed process uploaded nothing";

  // The next start on the same lane recovers the buffer and its stop delivers it. A record the
  // child wrote before its session was known, and was killed before filling one in, carries no
  // session: only a release with the session this start observes takes it, and a store that is
  // closing gives none to another buffer's records. So each start empties the buffers before its
  // stop, which on a loaded machine could otherwise close the store first.
  // A stop sends only what it can within its bound: on a slow machine the recovered records may
  // not all be listed or answered inside it, and they wait for the next start. However many starts
  // it takes, none may arrive twice (checked below).
  for (int start = 0; start < 3 && recordFilesOfLane(root, lane) != 0U; ++start) {
    ASSERT_EQ(startOnMain(configFor(kKilledKey, collector.baseUrl())), SdkStartState::success);
    ASSERT_TRUE(eventually([&] { return recordFilesOfLane(root, lane, true) == 0U; }, kJourneyWait))
        << "the start takes the killed process's records out of its buffer";
    ASSERT_TRUE(stopAndWait());
    // A batch answered just after the stop's bound has its files go then.
    (void)eventually([&] { return recordFilesOfLane(root, lane) == 0U; }, kJourneyWait / 2);
  }
  EXPECT_EQ(recordFilesOfLane(root, lane), 0U);
  // A later start and stop find nothing more to send.
  ASSERT_EQ(startOnMain(configFor(kKilledKey, collector.baseUrl())), SdkStartState::success);
  ASSERT_TRUE(stopAndWait());

  const auto received = recordingsReceived(collector);
  EXPECT_EQ(received.size(), left);
  EXPECT_EQ(std::set<std::string>(received.begin(), received.end()).size(), received.size())
      << "a record arrived twice";
}

// Journeys with the sign-in screen as the app's key window.
class RecordingDurabilityJourney : public ::testing::Test {
 public:
  void SetUp() override {
    platform::DispatchQueue::main().sync([this] { screen = makeLoginScreen(); });
  }
  void TearDown() override { closeTheScreen(); }

  // No window is left to record.
  void closeTheScreen() {
    platform::DispatchQueue::main().sync([this] {
      screen = {};
      platform::Application::shared().reset();
    });
  }

  LoginScreen screen;
};

TEST_F(RecordingDurabilityJourney,
       ALaneLeftIsDrainedToItsOwnServiceAndRetiredOnceItsRecordsAreGone) {
  const auto root = journeyRoot();
  TestCollector laneA;
  TestCollector laneB;
  laneA.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-a", "ses-a")));
  laneB.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-b", "ses-b")));
  for (const char* path : {kShotsPath, kBundlesPath}) {
    laneA.answer(path, ScriptedAnswer::reply(200, "{}").heldUntilReleased());
  }
  const VernaloLane a{laneA.baseUrl(), "key-lane-a"};

  ASSERT_EQ(startOnMain(configFor(a.appKey, a.endpoint)), SdkStartState::success);
  Vernalo::shared().requestScreenRecordingCapture();
  ASSERT_TRUE(eventually([&] { return recordFilesOfLane(root, a.id()) > 0; }, kJourneyWait));
  // Whatever is recorded from here on would belong to lane B.
  closeTheScreen();

  // The host starts on another service: lane A's records go to A with A's own token.
  ASSERT_EQ(startOnMain(configFor("key-lane-b", laneB.baseUrl())), SdkStartState::success);
  ASSERT_TRUE(eventually([&] { return !recordingRequests(laneA).empty(); }, kJourneyWait));
  for (const auto& request : recordingRequests(laneA)) {
    EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer tok-a"));
  }
  // Unanswered, the records are still stored, and the lane stays.
  EXPECT_GT(recordFilesOfLane(root, a.id()), 0U);
  EXPECT_TRUE(VernaloSdk::process().lanes().oldLane(a.id()).has_value());

  for (const char* path : {kShotsPath, kBundlesPath}) {
    laneA.answer(path, ScriptedAnswer::reply(200, "{}"));
  }
  laneA.releaseHeld();
  ASSERT_TRUE(eventually([&] { return recordFilesOfLane(root, a.id()) == 0; }, kJourneyWait));
  // The next upload's old-lane pass finds the lane empty and retires it.
  EXPECT_TRUE(eventually(
      [&] {
        Vernalo::shared().flushBatchRequests();
        return !VernaloSdk::process().lanes().oldLane(a.id()).has_value();
      },
      kJourneyWait));
  ASSERT_TRUE(stopAndWait());

  const auto fromA = recordingsReceived(laneA);
  EXPECT_FALSE(fromA.empty());
  EXPECT_EQ(std::set<std::string>(fromA.begin(), fromA.end()).size(), fromA.size());
  for (const auto& item : recordingsReceived(laneB)) {
    EXPECT_EQ(std::count(fromA.begin(), fromA.end(), item), 0) << "a record of lane A reached B";
  }
}

TEST_F(RecordingDurabilityJourney, AStopHeldPastItsBoundCompletesAtTheBoundOnce) {
  // The stop's bound runs on a manual clock that keeps the real wall time.
  ScopedManualClock clock;
  clock->setNow(std::chrono::system_clock::now());
  const auto root = journeyRoot();
  TestCollector collector;
  collector.answer("/sdk/sessions",
                   ScriptedAnswer::reply(200, test::startAnswer("tok-bound", "ses-bound")));
  for (const char* path : {kShotsPath, kBundlesPath}) {
    collector.answer(path, ScriptedAnswer::reply(200, "{}").heldUntilReleased());
  }
  ASSERT_EQ(startOnMain(configFor("key-bound", collector.baseUrl())), SdkStartState::success);
  Vernalo::shared().requestScreenRecordingCapture();
  ASSERT_TRUE(eventually(
      [&] { return recordFilesOfLane(root, laneOf(collector, "key-bound")) > 0; }, kJourneyWait));
  ASSERT_TRUE(recordingRequests(collector).empty()) << "the record waits in the buffer";

  auto completions = std::make_shared<std::atomic<int>>(0);
  Vernalo::shared().stop([completions] { completions->fetch_add(1); });
  // The stop's flush sends the recording while the clock stands still.
  ASSERT_TRUE(eventually([&] { return !recordingRequests(collector).empty(); }, kJourneyWait));
  clock->advance(std::chrono::milliseconds(4'999));
  platform::DispatchQueue::main().sync([] {});
  EXPECT_EQ(completions->load(), 0);

  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(eventually([&] { return completions->load() == 1; }, kJourneyWait));
  // The held answers arriving after the report change nothing.
  collector.releaseHeld();
  eraseRecords();
  platform::DispatchQueue::main().sync([] {});
  EXPECT_EQ(completions->load(), 1);
  EXPECT_EQ(recordFilesUnder(root), 0U);
}

}  // namespace
}  // namespace vernalo::testing
