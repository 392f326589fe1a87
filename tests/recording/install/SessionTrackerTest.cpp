/*
 * Checks how a tracker settles which host session id a recording belongs to, and how a session
 * identity hands out ids of its own. A tracker starts from an optional inherited id; host writes,
 * a foreground window that is opened and then answered or closed, and erasure move it on. Each
 * step is judged by the stamp, an id with an inherited flag, and by the callbacks the fixture
 * notes. Some callbacks run at once on the calling thread and others on the main thread, so a test
 * has to drain the main queue before it reads the list.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "recording/control/VernaloUUIDv7.hpp"
#include "recording/install/VernaloScreenRecordingSessionIdentity.hpp"
#include "recording/install/VernaloScreenRecordingSessionTracker.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo {
namespace {

using testing::drain;

// Every callback of a tracker, in the order it came, with the thread it came on.
class SessionTrackerTest : public ::testing::Test {
 protected:
  // The resolve and rotation callbacks are delivered on the main thread, so its loop has to run
  // before a test waits for them.
  static void SetUpTestSuite() { platform::MainLoop::startThread(); }

  // The callbacks hold a bare pointer to the fixture, so a test must drain the main queue before
  // it ends. The flag given to note says where each one belongs: resolve and rotation on main,
  // firstWrite and releaseKeepingIds on the thread that called the tracker.
  std::shared_ptr<VernaloScreenRecordingSessionTracker> make(std::optional<std::string> inherited) {
    auto tracker = std::make_shared<VernaloScreenRecordingSessionTracker>(std::move(inherited));
    tracker->setCallbacks({
        .onResolve = [this](const std::string& id) { note("resolve " + id, true); },
        .onFirstWrite = [this] { note("firstWrite", false); },
        .onReleaseKeepingIds = [this] { note("releaseKeepingIds", false); },
        .onHostRotation = [this](const std::string& a,
                                 const std::string& b) { note("rotation " + a + " " + b, true); },
    });
    return tracker;
  }
  // Runs on the test's thread as well as on main, hence the lock around the list.
  void note(std::string what, bool expectMain) {
    EXPECT_EQ(platform::MainLoop::isMainThread(), expectMain) << what;
    std::lock_guard guard(mutex_);
    calls_.push_back(std::move(what));
  }
  // Returns what came since the last call and empties the list, so each expectation sees its own
  // step alone. The drain comes before the lock: a callback on main takes the same mutex in note,
  // and waiting for it with the mutex held would deadlock.
  std::vector<std::string> calls() {
    drain(platform::DispatchQueue::main());
    std::lock_guard guard(mutex_);
    return std::exchange(calls_, {});
  }
  static std::pair<std::string, bool> stamp(const VernaloScreenRecordingSessionTracker& tracker) {
    const auto s = tracker.hostSessionStamp();
    return {s.hostSessionId, s.inherited};
  }

  // Declared ahead of the log capture, so the level is set before capturing begins and is given up
  // after it ends.
  testing::LoggerLevels levels_{LogLevel::info};
  testing::LogCapture log_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// In these cases the inherited flag is false only with a settled id: one the host wrote, or an
// inherited one accepted when the window closes unanswered. With no id at all the stamp stays at
// the empty id, flagged inherited.
TEST_F(SessionTrackerTest, StampFollowsTheStatesOfTheHostSession) {
  struct Case {
    const char* name;
    std::optional<std::string> inherited;
    std::function<void(VernaloScreenRecordingSessionTracker&)> act;
    std::pair<std::string, bool> expected;
  };
  const std::vector<Case> cases = {
      {"nothing known", std::nullopt, [](auto&) {}, {"", true}},
      {"inherited", "X", [](auto&) {}, {"X", true}},
      {"waiting for the window", "X", [](auto& t) { t.openForegroundWindow(); }, {"X", true}},
      {"window open after a write",
       "X",
       [](auto& t) {
         // The write alone would give A, not inherited. Opening the window afterwards keeps A but
         // raises the flag again until the window is answered or closed.
         t.hostWroteSessionId("A");
         t.openForegroundWindow();
       },
       {"A", true}},
      {"inherited accepted",
       "X",
       [](auto& t) { t.closeForegroundWindowUnanswered(); },
       {"X", false}},
      {"accepted without an id",
       std::nullopt,
       [](auto& t) { t.closeForegroundWindowUnanswered(); },
       {"", true}},
      {"resolved", "X", [](auto& t) { t.hostWroteSessionId("A"); }, {"A", false}},
      {"erased",
       "X",
       [](auto& t) {
         // Erasure forgets the written id and does not fall back to the inherited X; the stamp is
         // that of a tracker that knows nothing.
         t.hostWroteSessionId("A");
         t.clearHostSession();
       },
       {"", true}},
  };
  for (const auto& c : cases) {
    auto tracker = make(c.inherited);
    c.act(*tracker);
    EXPECT_EQ(stamp(*tracker), c.expected) << c.name;
  }
  // Called for its drain: resolve deliveries may still be queued on main, and their callbacks use
  // this fixture.
  calls();
}

TEST_F(SessionTrackerTest, FirstWriteResolvesOnceThenARotationIsReportedOnMain) {
  auto tracker = make("X");
  // A missing or empty id is no write, so A below still counts as the first one.
  tracker->hostWroteSessionId(std::nullopt);
  tracker->hostWroteSessionId("");
  EXPECT_TRUE(calls().empty());

  tracker->hostWroteSessionId("A");
  EXPECT_EQ(calls(), (std::vector<std::string>{"firstWrite", "resolve A"}));
  EXPECT_EQ(log_.count("Host session resolved"), 1);

  // Repeating the known id is neither a first write nor a rotation.
  tracker->hostWroteSessionId("A");
  EXPECT_TRUE(calls().empty());

  tracker->hostWroteSessionId("B");
  EXPECT_EQ(calls(), (std::vector<std::string>{"rotation A B"}));
  EXPECT_EQ(log_.count("Host session rotated; screen recording does no work on it"), 1);
  EXPECT_EQ(stamp(*tracker), (std::pair<std::string, bool>{"B", false}));
}

// The written id shows in the stamp at once, but flagged inherited and without a callback; only
// the answer settles it and reports the first write.
TEST_F(SessionTrackerTest, AWriteWhileTheWindowIsOpenWaitsForTheWindowsAnswer) {
  auto tracker = make(std::nullopt);
  tracker->openForegroundWindow();
  tracker->hostWroteSessionId("A");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(stamp(*tracker), (std::pair<std::string, bool>{"A", true}));

  tracker->answerForegroundWindow("A");
  EXPECT_EQ(calls(), (std::vector<std::string>{"firstWrite", "resolve A"}));
  EXPECT_EQ(log_.count("Foreground window answered; its waiting records are released"), 1);
  EXPECT_FALSE(tracker->windowOpen());
  EXPECT_EQ(stamp(*tracker), (std::pair<std::string, bool>{"A", false}));
}

// With no window open, an empty answer changes nothing, and C is taken as the resolved id without
// firstWrite, resolve or the window's log line.
TEST_F(SessionTrackerTest, AnAnswerWithoutAnOpenWindowOnlyResolves) {
  auto tracker = make("X");
  tracker->answerForegroundWindow("");
  tracker->answerForegroundWindow("C");
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(log_.contains("Foreground window answered"));
  EXPECT_EQ(tracker->resolved(), "C");
}

TEST_F(SessionTrackerTest, AnUnansweredWindowReleasesTheInheritedIdOnce) {
  auto tracker = make("X");
  tracker->openForegroundWindow();
  tracker->closeForegroundWindowUnanswered();
  EXPECT_EQ(calls(), (std::vector<std::string>{"releaseKeepingIds"}));
  EXPECT_EQ(stamp(*tracker), (std::pair<std::string, bool>{"X", false}));

  // X was accepted by the first close, so a second has nothing left to release.
  tracker->closeForegroundWindowUnanswered();
  EXPECT_TRUE(calls().empty());

  // Without an inherited id nothing is released.
  auto empty = make(std::nullopt);
  empty->openForegroundWindow();
  empty->closeForegroundWindowUnanswered();
  EXPECT_TRUE(calls().empty());
}

// What the close settles is the written A, not the inherited X, and it is reported as a release
// that keeps ids rather than as a first write.
TEST_F(SessionTrackerTest, AnUnansweredWindowAfterAWriteReleasesOnlyWhenItWasOpen) {
  auto tracker = make("X");
  tracker->openForegroundWindow();
  tracker->hostWroteSessionId("A");
  tracker->closeForegroundWindowUnanswered();
  EXPECT_EQ(calls(), (std::vector<std::string>{"releaseKeepingIds"}));
  EXPECT_EQ(stamp(*tracker), (std::pair<std::string, bool>{"A", false}));
  tracker->closeForegroundWindowUnanswered();
  EXPECT_TRUE(calls().empty());
}

TEST_F(SessionTrackerTest, ErasureKeepsAnOpenWindowOpen) {
  auto tracker = make("X");
  tracker->openForegroundWindow();
  tracker->clearHostSession();
  EXPECT_TRUE(tracker->windowOpen());
  EXPECT_EQ(stamp(*tracker), (std::pair<std::string, bool>{"", true}));
  // The next write after an erasure is a first write again.
  tracker->answerForegroundWindow("D");
  EXPECT_EQ(calls(), (std::vector<std::string>{"firstWrite", "resolve D"}));
}

// The gate keeps main busy while A is written, so the resolve delivery is still queued when the
// block drops the only owning pointer. The gate must open before the drain, or the drain would
// wait forever.
TEST_F(SessionTrackerTest, AMainThreadDeliveryToAReleasedTrackerDoesNothing) {
  std::string resolvedId;
  std::promise<void> release;
  // Holds the main thread until the tracker is gone.
  platform::DispatchQueue::main().async([gate = release.get_future().share()] { gate.wait(); });
  {
    auto tracker = std::make_shared<VernaloScreenRecordingSessionTracker>(std::nullopt);
    VernaloScreenRecordingSessionTracker::Callbacks callbacks;
    callbacks.onResolve = [&](const std::string& id) { resolvedId = id; };
    tracker->setCallbacks(std::move(callbacks));
    tracker->hostWroteSessionId("A");
  }
  release.set_value();
  drain(platform::DispatchQueue::main());
  EXPECT_EQ(resolvedId, "");
}

TEST(SessionIdentityTest, EachSessionGetsANewTimeOrderedIdAndBefore1970IsMillisecondZero) {
  VernaloUUIDv7 ids;
  VernaloScreenRecordingSessionIdentity identity(ids);
  EXPECT_EQ(identity.current(), std::nullopt);

  // In hexadecimal this count of milliseconds is 18bcfe5687b, padded to 12 digits in the id; the
  // id's first dash, at index 8, is skipped when they are read back.
  const auto t = platform::Clock::WallTime{} + std::chrono::milliseconds(1'700'000'000'123);
  const std::string first = identity.startNewSession(t);
  EXPECT_EQ(identity.current(), first);
  EXPECT_EQ(first[14], '7');
  // The first 48 bits are the milliseconds.
  EXPECT_EQ(first.substr(0, 8) + first.substr(9, 4), "018bcfe5687b");

  // The same instant gives the same leading 12 digits, so the order of the two ids has to come
  // from the digits after them. Comparing as text works because the ids have a fixed layout.
  const std::string second = identity.startNewSession(t);
  EXPECT_NE(second, first);
  EXPECT_GT(second, first);
  EXPECT_EQ(identity.current(), second);

  // One day before the epoch is -86,400,000 ms, which has to become 0 rather than wrap around in
  // the unsigned 48-bit field.
  const std::string early =
      identity.startNewSession(platform::Clock::WallTime{} - std::chrono::hours(24));
  EXPECT_EQ(early.substr(0, 8) + early.substr(9, 4), "000000000000");
}

}  // namespace
}  // namespace vernalo
