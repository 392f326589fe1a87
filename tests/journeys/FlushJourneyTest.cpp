// A flush asked right after the last logEvent: every event logged before it goes out, without
// another flush and without time passing (the clock is manual and never moves, so no timer helps).

#include <chrono>
#include <regex>
#include <set>
#include <string>

#include "journeys/JourneySupport.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

constexpr const char* kBundles = "/sdk/ingest/bundles";

// The distinct "flush-<n>" markers the bundles received so far carry.
std::set<std::string> markersReceived(const TestCollector& collector) {
  static const std::regex kMarker("flush-[0-9]+");
  std::set<std::string> markers;
  for (const auto& request : collector.requestsTo(kBundles)) {
    for (std::sregex_iterator it(request.body.begin(), request.body.end(), kMarker), end; it != end;
         ++it) {
      markers.insert(it->str());
    }
  }
  return markers;
}

TEST(FlushJourney, AFlushRightAfterTheLastLogEventDeliversEveryEventInOneGo) {
  ScopedManualClock clock;
  clock->setNow(std::chrono::system_clock::now());
  TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-f", "s-f")));
  ASSERT_EQ(startOnMain(SdkConfiguration("key-flush", collector.baseUrl(), std::nullopt,
                                         std::nullopt, LogLevel::error)),
            SdkStartState::success);
  // More than two bundles' worth, the last few below every threshold; none waited for.
  constexpr int kEvents = 123;
  for (int n = 0; n < kEvents; ++n) {
    Vernalo::shared().logEvent(
        "flush_step",
        {{"marker", std::make_shared<StringValue>("flush-" + std::to_string(n) + "-end")}});
  }
  Vernalo::shared().flushBatchRequests();

  EXPECT_TRUE(
      eventually([&] { return markersReceived(collector).size() == kEvents; }, kJourneyWait))
      << markersReceived(collector).size() << " of " << kEvents;
  ASSERT_TRUE(stopAndWait());
}

}  // namespace
}  // namespace vernalo::testing
