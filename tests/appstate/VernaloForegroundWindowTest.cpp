/*
 * Follows a VernaloForegroundWindow through opening, stamping, parking and closing, and checks
 * what it tells its neighbours. States stamped while a window is open become its members; closing
 * it, with or without a session id, settles the queue, calls a hook and then lets the parked sends
 * go on. The fixture notes these calls in a Journal, whose order the tests compare. Parked sends
 * are called back asynchronously, so tests wait on the journal for them, while the 25 second limit
 * runs on the manual clock.
 */
#include "appstate/VernaloForegroundWindow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "core/config/BatchingConfiguration.hpp"
#include "core/log/SdkLogger.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {
namespace {

using namespace std::chrono_literals;
using Membership = ForegroundWindowMembership;

// The lane the records here are stored under. An answer counts for a record only if its lane is
// the same, which the last test checks with a different one.
constexpr const char* kLane = "0123456789abcdef";

std::string bodyOf(const std::string& stateId, const std::string& sessionId = "") {
  // Joined as plain text with no escaping, so the ids must not contain quotes or backslashes.
  return R"({"name":"n","state":{"id":")" + stateId + R"(","sessionId":")" + sessionId + R"("}})";
}

// A readable text of a membership, so tables compare and print plainly.
std::string describe(const Membership::Value& value) {
  if (const auto* open = std::get_if<Membership::Open>(&value)) {
    return "open " + std::to_string(open->number);
  }
  if (const auto* answered = std::get_if<Membership::Answered>(&value)) {
    // An absent lane prints as "-", but an empty session id prints as nothing. An answer with the
    // empty id therefore reads "answered  -" with two spaces, which sets it apart from
    // "unanswered".
    return "answered " + answered->sessionId + " " + answered->lane.value_or("-");
  }
  if (std::holds_alternative<Membership::Unanswered>(value)) return "unanswered";
  return "none";
}

// Everything the window tells its neighbours, in order.
class Journal {
 public:
  void note(std::string entry) {
    std::optional<std::promise<void>> ready;
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
      // Takes the promise out while the lock is held and leaves the member empty, so later entries
      // cannot set it a second time, which would throw.
      if (waitingFor_ && entries_.size() >= waitingCount_) ready = std::exchange(waitingFor_, {});
    }
    // Outside the lock: the waiter may end the test, and the journal with it, at once.
    if (ready) ready->set_value();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Waits (real time, generously bounded) until `count` entries were noted.
  bool waitFor(std::size_t count) {
    std::future<void> ready;
    {
      std::lock_guard lock(mutex_);
      // The count is checked and the promise registered under one lock, so no entry can slip in
      // between and leave the waiter asleep. The count is the total since the last clear(), not
      // the number still to come.
      if (entries_.size() >= count) return true;
      // Replaces any earlier promise, so only one thread may wait at a time.
      waitingFor_.emplace();
      waitingCount_ = count;
      ready = waitingFor_->get_future();
    }
    // Measured in real time and not on the manual clock. Running out gives false, which the
    // callers assert on.
    return ready.wait_for(20s) == std::future_status::ready;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::optional<std::promise<void>> waitingFor_;
  std::size_t waitingCount_ = 0;
};

class VernaloForegroundWindowTest : public ManualClockTest {
 protected:
  void SetUp() override {
    // The logger outlives the fixture, so its level is remembered here and put back in TearDown.
    // Verbose lets the tests look for the window's messages in the capture.
    previous_ = ls.logLevel();
    ls.setLogLevel(LogLevel::verbose);
    window = makeWindow();
  }
  void TearDown() override { ls.setLogLevel(previous_); }

  std::shared_ptr<VernaloForegroundWindow> makeWindow() {
    VernaloForegroundWindow::Callbacks callbacks;
    callbacks.sdkIsStarted = [this] { return started.load(); };
    callbacks.settleQueue = [this](std::uint64_t n, const std::optional<std::string>& s,
                                   const std::optional<std::string>& l) {
      // Noted before the optional settle function runs, so the journal shows the call whatever
      // that function does. Absent values print as "-": closing window 1 with nothing gives
      // "settle 1 - -".
      journal.note("settle " + std::to_string(n) + " " + s.value_or("-") + " " + l.value_or("-"));
      if (settle) settle(n, s, l);
    };
    callbacks.onOpened = [this] { journal.note("opened"); };
    callbacks.onAnswered = [this](const std::string& s) { journal.note("answered " + s); };
    callbacks.onClosedUnanswered = [this] { journal.note("unanswered"); };
    // The window listens on the fixture's own centre, so the background and foreground posts of
    // these tests do not go through the process-wide one.
    return VernaloForegroundWindow::create(std::move(callbacks), center);
  }

  // Parks a send of `stateId`; its resume and keep are noted as "resume <tag>" / "keep <tag>".
  bool park(const std::string& stateId, const std::string& tag) {
    // True means the window took the send and will call one of the two functions later. False
    // means the caller goes on by itself and neither is called.
    return window->park(
        bodyOf(stateId), [this, tag] { journal.note("resume " + tag); },
        [this, tag] { journal.note("keep " + tag); });
  }

  TestSandbox sandbox;
  platform::NotificationCenter center;
  std::atomic<bool> started{true};
  Journal journal;
  std::function<void(std::uint64_t, const std::optional<std::string>&,
                     const std::optional<std::string>&)>
      settle;
  // Declared after started, journal and settle, so the fixture lets go of it before they are
  // destroyed; the window's callbacks use all three.
  std::shared_ptr<VernaloForegroundWindow> window;
  LogCapture log;

 private:
  LogLevel previous_ = LogLevel::info;
};

TEST_F(VernaloForegroundWindowTest, MembershipFollowsTheWindowsItWasStampedIn) {
  struct Step {
    std::function<void(VernaloForegroundWindow&)> action;
    std::map<std::string, std::string> expected;  // state id → membership
  };
  // The steps run in turn on one window and build on each other. ONE shows how long a member is
  // remembered: "open 1", then answered when window 1 closes, still answered while window 2 is
  // open, and "none" once window 2 has closed. So the members of the open window and of the last
  // closed one are known, and no older ones.
  const Step steps[] = {
      {[](auto& w) { w.stamp("BEFORE"); }, {{"BEFORE", "none"}, {"NEVER", "none"}}},
      {[](auto& w) {
         w.open();
         w.stamp("ONE");
       },
       {{"BEFORE", "none"}, {"ONE", "open 1"}}},
      {[](auto& w) { w.close("S1", kLane); }, {{"ONE", "answered S1 0123456789abcdef"}}},
      {[](auto& w) {
         w.open();
         w.stamp("TWO");
       },
       {{"ONE", "answered S1 0123456789abcdef"}, {"TWO", "open 2"}}},
      {[](auto& w) { w.close(std::nullopt, std::nullopt); },
       {{"ONE", "none"}, {"TWO", "unanswered"}}},
      {[](auto& w) {
         w.open();
         w.stamp("THREE");
         w.close("", std::nullopt);  // present but empty: answered with the empty id
       },
       {{"TWO", "none"}, {"THREE", "answered  -"}}},
      {[](auto& w) { w.close("LATE", kLane); }, {{"THREE", "answered  -"}}},  // none open: ignored
  };
  int index = 0;
  for (const auto& step : steps) {
    step.action(*window);
    for (const auto& [id, expected] : step.expected) {
      EXPECT_EQ(describe(window->membership(id)), expected) << "step " << index << " id " << id;
    }
    ++index;
  }
  // Three opens and no more: neither the closes nor the late close without an open window changed
  // the count.
  EXPECT_EQ(window->windows(), 3u);
}

TEST_F(VernaloForegroundWindowTest, MembersMayBeAnsweredOnlyAfterAnAnsweredCloseWithMembers) {
  struct Step {
    const char* what;
    std::function<void(VernaloForegroundWindow&)> action;
    bool mayAnswer;
  };
  // The answer depends on the last closed window and not on the open one. It stays true while the
  // next window is open, as the members of the answered one are still remembered, and turns false
  // when that next window closes unanswered. A state stamped before any window is no member, and
  // an answered window with no members has nobody to answer.
  const Step steps[] = {
      {"nothing yet", [](auto&) {}, false},
      {"stamped before any window", [](auto& w) { w.stamp("BEFORE"); }, false},
      {"open with a member",
       [](auto& w) {
         w.open();
         w.stamp("ONE");
       },
       false},
      {"answered with a member", [](auto& w) { w.close("S1", kLane); }, true},
      {"the next window open", [](auto& w) { w.open(); }, true},
      {"closed unanswered", [](auto& w) { w.close(std::nullopt, std::nullopt); }, false},
      {"answered without members",
       [](auto& w) {
         w.open();
         w.close("S3", kLane);
       },
       false},
  };
  for (const auto& step : steps) {
    step.action(*window);
    EXPECT_EQ(window->mayAnswerMembers(), step.mayAnswer) << step.what;
  }
}

TEST_F(VernaloForegroundWindowTest, ASecondOpenKeepsTheWindowAndLogsNothing) {
  window->open();
  // Counts the whole message once after the first open. The shorter search below would also find a
  // message for a second window, so it shows that the repeated open logged nothing.
  EXPECT_EQ(log.count("Foreground window 1 opened: its records wait for the session request's "
                      "answer"),
            1);
  window->open();
  EXPECT_EQ(window->openWindow(), 1u);
  EXPECT_EQ(log.count("opened"), 1);
  EXPECT_EQ(journal.entries(), std::vector<std::string>{"opened"});
}

TEST_F(VernaloForegroundWindowTest, BoundRecordingHooksTakeOverTheOnesTheWindowWasMadeWith) {
  // Only the three recording hooks are set. The "settle" entries expected below show that
  // settleQueue from the window's creation stays in place and still runs before the closing hook.
  VernaloForegroundWindow::Callbacks hooks;
  hooks.onOpened = [this] { journal.note("bound opened"); };
  hooks.onAnswered = [this](const std::string& s) { journal.note("bound answered " + s); };
  hooks.onClosedUnanswered = [this] { journal.note("bound unanswered"); };
  window->bindRecordingHooks(std::move(hooks));
  window->open();
  window->close(std::string("s-1"), std::nullopt);
  window->open();
  window->close(std::nullopt, std::nullopt);
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"bound opened", "settle 1 s-1 -", "bound answered s-1",
                                      "bound opened", "settle 2 - -", "bound unanswered"}));
}

TEST_F(VernaloForegroundWindowTest, StampAnswersTheStoredSessionIdUnderTheSameLock) {
  // With nothing stored the answer is an empty string and not an absent value, and it is given
  // even though no window is open to join.
  EXPECT_EQ(window->stamp("A"), "");
  SessionIdWrites::storeOnly().write(std::string("STORED"));
  window->open();
  EXPECT_EQ(window->stamp("B"), "STORED");
}

TEST_F(VernaloForegroundWindowTest, OnlySendsOfTheOpenWindowAreParked) {
  window->open();
  window->stamp("OPEN");
  struct Case {
    std::optional<std::string> body;
    bool parked;
  };
  // The rows fail for different reasons: no body, text that is not JSON, an id that is not a
  // string, and an id never stamped. Only a body with a stamped id is held back, so a send the
  // window can't place is not delayed.
  const Case cases[] = {
      {std::nullopt, false},
      {std::string("not json"), false},
      {std::string(R"({"state":{"id":7}})"), false},
      {bodyOf("STRANGER"), false},
      {bodyOf("OPEN"), true},
  };
  int index = 0;
  for (const auto& c : cases) {
    // The tag is the row's number, so "resume 4" in the expected journal is the fifth row, the
    // only one parked.
    const std::string tag = std::to_string(index++);
    EXPECT_EQ(window->park(
                  c.body, [this, tag] { journal.note("resume " + tag); },
                  [this, tag] { journal.note("keep " + tag); }),
              c.parked)
        << c.body.value_or("(none)");
  }
  window->close(std::nullopt, std::nullopt);
  EXPECT_FALSE(park("OPEN", "after close"));  // unanswered now: goes on at once
  // Only the parked send is ever called back.
  ASSERT_TRUE(journal.waitFor(4));
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"opened", "settle 1 - -", "unanswered", "resume 4"}));
}

TEST_F(VernaloForegroundWindowTest, ParkedSendsResumeInOrderAfterTheClosesCallbacks) {
  struct Case {
    std::optional<std::string> answer;
    std::vector<std::string> expected;
  };
  // Both kinds of close let the sends go on, in the order they were parked. The queue is settled
  // and the hook has run before the first resume, so a resumed send finds the outcome of the close
  // already in place.
  const Case cases[] = {
      {"S", {"settle 1 S 0123456789abcdef", "answered S", "resume first", "resume second"}},
      {std::nullopt,
       {"settle 1 - 0123456789abcdef", "unanswered", "resume first", "resume second"}},
  };
  for (const auto& c : cases) {
    window = makeWindow();
    journal.clear();
    window->open();
    window->stamp("STATE");
    ASSERT_TRUE(park("STATE", "first"));
    ASSERT_TRUE(park("STATE", "second"));
    window->close(c.answer, kLane);
    // Five entries: the "opened" from above and the four expected ones.
    ASSERT_TRUE(journal.waitFor(5));
    auto entries = journal.entries();
    entries.erase(entries.begin());  // "opened"
    EXPECT_EQ(entries, c.expected);

    // Their time-outs are gone: nothing is kept at 25 s. A send kept later on the same queue shows
    // that nothing ran before it.
    window->open();
    window->stamp("LATER");
    ASSERT_TRUE(park("LATER", "marker"));
    clock->advance(25s);
    // Seven entries: the five from before, the second "opened" and "keep marker". The marker's
    // window is left open on purpose, since closing it would resume the send instead of letting it
    // time out.
    ASSERT_TRUE(journal.waitFor(7));
    entries = journal.entries();
    EXPECT_EQ(entries.back(), "keep marker");
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) { return e.starts_with("keep"); }),
              1);
  }
}

TEST_F(VernaloForegroundWindowTest, ASendStillParkedAt25SecondsIsKeptAndNotResumedLater) {
  window->open();
  window->stamp("STATE");
  ASSERT_TRUE(park("STATE", "slow"));
  // One millisecond short of the limit: the timer is still pending and nothing has been called.
  // The next single millisecond brings the keep, so the limit is exactly 25 seconds.
  clock->advance(24999ms);
  EXPECT_EQ(clock->pendingCount(), 1u);
  EXPECT_EQ(journal.entries(), std::vector<std::string>{"opened"});
  clock->advance(1ms);
  ASSERT_TRUE(journal.waitFor(2));
  EXPECT_EQ(journal.entries().back(), "keep slow");
  EXPECT_TRUE(log.contains(
      "A direct send waited 25s for the foreground's session; it waits in the event queue"));

  // The close finds nothing to resume; a later window's send on the same queue proves it.
  window->close("S", kLane);
  window->open();
  window->stamp("NEXT");
  ASSERT_TRUE(park("NEXT", "next"));
  window->close("S2", kLane);
  // Eight entries: "opened" and "keep slow", then settle and answered for the first close,
  // "opened" again, settle and answered for the second, and "resume next". A late "resume slow"
  // would have come before that last one.
  ASSERT_TRUE(journal.waitFor(8));
  const auto entries = journal.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "resume slow"), 0);
  EXPECT_EQ(entries.back(), "resume next");
}

TEST_F(VernaloForegroundWindowTest, ForegroundOpensTheNextWindowOnlyAfterAnAppStart) {
  window->open();
  // The post is handled before it returns, so the window can be checked on the next line. Going to
  // the background closes it without an answer, which is why both settle values are "-".
  center.post(VernaloForegroundWindow::kDidEnterBackgroundNotification);
  EXPECT_EQ(window->openWindow(), std::nullopt);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"opened", "settle 1 - -", "unanswered"}));

  started = false;  // stopped: no start asked since
  center.post(VernaloForegroundWindow::kWillEnterForegroundNotification);
  EXPECT_EQ(window->openWindow(), std::nullopt);

  started = true;
  center.post(VernaloForegroundWindow::kWillEnterForegroundNotification);
  EXPECT_EQ(window->openWindow(), 2u);

  // A second background finds the window closed by the first handler and does nothing more.
  center.post(VernaloForegroundWindow::kDidEnterBackgroundNotification);
  window->appDidEnterBackground();
  // Six entries are the three from the first round plus "opened", settle and "unanswered" for
  // window 2. A second handling of the background would have added more.
  EXPECT_EQ(journal.entries().size(), 6u);
}

TEST_F(VernaloForegroundWindowTest, ReopeningRuleTable) {
  struct Case {
    bool wentToBackground;
    bool windowOpen;
    bool appStarted;
    bool appInBackground;
    bool opens;
  };
  // The first row meets all four conditions: the app went to the background, no window is open, it
  // is started, and it is in front again. Each other row changes just one of them, and that alone
  // is enough to keep the window closed.
  const Case cases[] = {
      {true, false, true, false, true},   {true, false, true, true, false},
      {true, false, false, false, false}, {false, false, true, false, false},
      {true, true, true, false, false},
  };
  for (const auto& c : cases) {
    window = makeWindow();
    started = c.appStarted;
    // Has to come before the open below, because going to the background would close a window
    // already open and spoil the last row.
    if (c.wentToBackground) window->appDidEnterBackground();
    if (c.windowOpen) window->open();
    // Taken after the set-up, so the window opened for the last row is not counted as a reopening.
    const auto before = window->windows();
    window->reopenIfReturned(c.appInBackground);
    EXPECT_EQ(window->windows() - before, c.opens ? 1u : 0u)
        << c.wentToBackground << c.windowOpen << c.appStarted << c.appInBackground;
  }
}

TEST_F(VernaloForegroundWindowTest, StateIdTable) {
  struct Case {
    std::optional<std::string> body;
    std::optional<std::string> id;
  };
  // Each malformed body gives no id instead of an error: absent, empty or broken text, a root that
  // is not an object, a state that is not an object, and an id that is missing or not a string.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {std::string(""), std::nullopt},
      {std::string("{"), std::nullopt},
      {std::string(R"([1])"), std::nullopt},
      {std::string(R"({"state":"S"})"), std::nullopt},
      {std::string(R"({"state":{"id":42}})"), std::nullopt},
      {std::string(R"({"state":{}})"), std::nullopt},
      {std::string(R"({"state":{"id":"S-1"}})"), "S-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VernaloForegroundWindow::stateId(c.body), c.id) << c.body.value_or("(none)");
  }
}

TEST_F(VernaloForegroundWindowTest, ARecordStoredInAnOpenWindowTakesTheAnswerOfItsClose) {
  struct Case {
    std::optional<std::string> answer;
    std::optional<std::string> lane;
    std::string expected;
  };
  // Only an answer for the record's own lane replaces the stamped session id. Without an answer,
  // or with one for another lane, the record keeps the id it was stored with.
  const Case cases[] = {
      {"ANSWERED", kLane, "ANSWERED"},
      {std::nullopt, std::nullopt, "STAMPED"},
      {"ANSWERED", std::string("fedcba9876543210"), "STAMPED"},  // another lane's answer
  };
  for (const auto& c : cases) {
    window = makeWindow();
    // Asks this row's window about memberships, so the store is made anew along with the window.
    auto store = BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches(),
                                           {window->membershipQuery(), {}, {}});
    // All rows use the same caches directory, so a record left by the row before would break the
    // check for exactly one event.
    ASSERT_TRUE(store->removeAll());
    // Joins the two halves: closing the window calls settleQueue, which passes the window's
    // number, answer and lane on to the store.
    settle = [store](std::uint64_t n, const std::optional<std::string>& s,
                     const std::optional<std::string>& l) {
      (void)store->settleForegroundWindow(n, s, l);
    };
    window->open();
    SessionIdWrites::storeOnly().write(std::string("STAMPED"));
    // Stamped while the window is open, which makes the state a member, and the returned id goes
    // into the body as a real snapshot's would. The record has to be stored before the close, as
    // the close is what settles it.
    const std::string stamped = window->stamp("IN-WINDOW");
    auto event = EventConverter::createBatchableEvent(
        APIEndpoint::Event(), bodyOf("IN-WINDOW", stamped), kLane, kDefaultMaxEventAge);
    ASSERT_TRUE(store->store(event));
    window->close(c.answer, c.lane);
    const auto events = store->getAllEvents();
    ASSERT_EQ(events.size(), 1u);
    // The session id is held twice, in the metadata and inside the payload's state. Both must
    // change together or both stay as they were.
    EXPECT_EQ(events[0].metadata.sessionId, c.expected);
    EXPECT_EQ(EventConverter::stateSessionId(events[0].payload), c.expected);
    // Releases the captured store and keeps a later close from settling it.
    settle = nullptr;
  }
}

}  // namespace
}  // namespace vernalo::testing
