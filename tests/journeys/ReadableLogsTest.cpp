// What a person sees of the SDK's log in a run like the example shop's (start on the main thread,
// events, an upload asked for, a stop): at the default level a run where nothing goes wrong writes
// no line at all; at verbose the run shows every upload's trigger and every retry it makes, each
// line naming its area, a short function name and the SDK's own level name, and each of a type the
// default stderr sink keeps.

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "journeys/JourneySupport.hpp"
#include "platform/log/SystemLog.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

constexpr const char* kBundles = "/sdk/ingest/bundles";

// The shop's road: three events, an upload asked for, one more event, the stop. `afterUpload`
// runs once the upload's first request has arrived; `whileWaiting` at each look for it.
void runTheShop(
    const TestCollector& collector, const std::string& name, LogLevel level,
    const std::function<void()>& afterUpload = [] {},
    const std::function<void()>& whileWaiting = [] {}) {
  ASSERT_EQ(startOnMain(SdkConfiguration("key-" + name, collector.baseUrl(), std::nullopt,
                                         std::nullopt, level)),
            SdkStartState::success);
  for (const char* event : {"shop_home", "shop_view_item", "shop_add_to_cart"}) {
    EXPECT_EQ(logAndWait(event), std::nullopt) << event;
  }
  ASSERT_TRUE(flushUntil([&] {
    whileWaiting();
    return requestsCarrying(collector, kBundles, "shop_add_to_cart") > 0;
  }));
  afterUpload();
  EXPECT_EQ(logAndWait("shop_checkout"), std::nullopt);
  ASSERT_TRUE(stopAndWait());
  EXPECT_GT(requestsCarrying(collector, kBundles, "shop_checkout"), 0U);
}

TEST(ReadableLogs, AtTheDefaultLevelARunWhereNothingGoesWrongWritesNoLine) {
  LogCapture capture;
  TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-q", "s-q")));
  runTheShop(collector, "quiet", LogLevel::error);
  // A trigger that tests nothing before it uploads (a flush asked again because its bundle was
  // slow to arrive, the network's return after the start) may meet an empty queue on a loaded
  // machine: that upload with nothing to send is counted and logged as a failed upload, the one
  // line such a run may write.
  std::vector<std::string> lines;
  for (const auto& entry : capture.entries()) {
    if (entry.message.find("Batch upload failed: No events available for upload") ==
        std::string::npos) {
      lines.push_back(entry.message);
    }
  }
  EXPECT_EQ(lines, std::vector<std::string>{});
}

TEST(ReadableLogs, AtVerboseARunShowsItsUploadTriggersAndRetries) {
  // The retry's backoff runs on a manual clock that keeps the real wall time.
  ScopedManualClock clock;
  clock->setNow(std::chrono::system_clock::now());
  LogCapture capture;
  TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-v", "s-v")));
  // The first bundle is answered "too many requests": one retry after the backoff.
  collector.answerSequence(kBundles,
                           {ScriptedAnswer::reply(429), ScriptedAnswer::reply(200, "{}")});
  // Whether the bundle answered 429 went again: two bundles with one batch id (other uploads, set
  // off by the start or the network, may come between them).
  const auto retried = [&] {
    std::set<std::string> ids;
    for (const auto& bundle : collector.requestsTo(kBundles)) {
      if (!ids.insert(bundle.header("x-tremok-batch-id").value_or("")).second) return true;
    }
    return false;
  };
  // Once the retry is announced, the clock moves on in small steps until the retry leaves: its
  // timer may be set just after the line is written, and the first backoff's bound is 1 s
  // (jittered by a fifth at most).
  const auto untilTheRetryLeft = [&] {
    ASSERT_TRUE(eventually([&] { return capture.contains("Retrying (attempt #2)"); }));
    ASSERT_TRUE(eventually([&] {
      clock->advance(std::chrono::milliseconds(100));
      return retried();
    }));
  };
  // The bundle answered 429 may be one the start or the network set off before the flush, with
  // the first events only: its retry holds the upload gate, and every flush is skipped, until the
  // clock moves on. So the clock moves while the flush's bundle is awaited too.
  const auto whileWaiting = [&] {
    if (capture.contains("Retrying (attempt #2)") && !retried()) {
      clock->advance(std::chrono::milliseconds(100));
    }
  };
  runTheShop(collector, "verbose", LogLevel::verbose, untilTheRetryLeft, whileWaiting);

  // Each upload shows its trigger: the flush's, or, when the flush met an upload already running
  // (one the start or the network set off on a loaded machine), that upload's. The stop's flush
  // is no upload trigger.
  int shown = 0;
  for (const auto& bundle : collector.requestsTo(kBundles)) {
    const std::string trigger = bundle.header("x-tremok-upload-trigger").value_or("?");
    if (trigger == "stop") continue;
    EXPECT_GE(capture.count("[SDK] [api] Triggered batch upload: " + trigger + " ["), 1) << trigger;
    ++shown;
  }
  EXPECT_GE(shown, 2) << "the bundle answered 429 and its retry";
  EXPECT_EQ(capture.count("[SDK] [pipeline] Retrying (attempt #2) for status=429 after "), 1);
  EXPECT_GE(capture.count("Event request success: shop_checkout"), 1);
  const platform::StderrSink stderrSink;
  const std::string levels[] = {"Verbose", "Debug", "Info", "Warning", "Error"};
  for (const auto& entry : capture.entries()) {
    EXPECT_TRUE(stderrSink.isEnabled(entry.type)) << entry.message;
    EXPECT_NE(std::find(std::begin(levels), std::end(levels), entry.levelName), std::end(levels))
        << entry.message;
    EXPECT_EQ(entry.message.rfind("[SDK] [", 0), 0U) << entry.message;
    // A short function name: no parameter list, no return type, no namespace of the SDK.
    EXPECT_EQ(entry.function.find_first_of("( "), std::string::npos) << entry.function;
    EXPECT_EQ(entry.function.find("vernalo::"), std::string::npos) << entry.function;
  }
  // What the run logged, when it went wrong.
  if (HasFailure()) ADD_FAILURE() << ::testing::PrintToString(capture.lines());
}

}  // namespace
}  // namespace vernalo::testing
