// A stop asked right after the last logEvent: at its completion every event logged before it has
// been answered and is on disk (or already delivered by the stop's flush), so a host that ends at
// the completion loses none of them.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "journeys/JourneySupport.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;

constexpr const char* kBundles = "/sdk/ingest/bundles";

// The distinct "stop-<n>-end" markers in `text`, added to `markers`.
void collectMarkers(const std::string& text, std::set<std::string>& markers) {
  static const std::regex kMarker("stop-[0-9]+-end");
  for (std::sregex_iterator it(text.begin(), text.end(), kMarker), end; it != end; ++it) {
    markers.insert(it->str());
  }
}

// The markers of the record files in the event queue's folder now.
std::set<std::string> markersQueued() {
  std::set<std::string> markers;
  std::error_code error;
  const auto folder = platform::Sandbox::caches() / "VernaloBatchedEvents";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.' || entry.path().extension() != ".bevent") continue;
    std::ifstream file(entry.path());
    collectMarkers(std::string(std::istreambuf_iterator<char>(file), {}), markers);
  }
  return markers;
}

std::set<std::string> markersReceived(const TestCollector& collector) {
  std::set<std::string> markers;
  for (const auto& request : collector.requestsTo(kBundles)) collectMarkers(request.body, markers);
  return markers;
}

// What the stop's completion found.
struct AtCompletion {
  int answered = 0;
  int stored = 0;
  std::set<std::string> onDiskOrDelivered;
};

TEST(StopJourney, AtTheStopsCompletionEveryEventLoggedBeforeItIsAnsweredAndOnDisk) {
  ScopedManualClock clock;
  clock->setNow(std::chrono::system_clock::now());
  TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-s", "s-s")));
  ASSERT_EQ(startOnMain(SdkConfiguration("key-stop", collector.baseUrl(), std::nullopt,
                                         std::nullopt, LogLevel::error)),
            SdkStartState::success);

  constexpr int kEvents = 200;
  auto answered = std::make_shared<std::atomic<int>>(0);
  auto stored = std::make_shared<std::atomic<int>>(0);
  std::set<std::string> logged;
  for (int n = 0; n < kEvents; ++n) {
    const std::string marker = "stop-" + std::to_string(n) + "-end";
    logged.insert(marker);
    Vernalo::shared().logEvent("stop_step", {{"marker", std::make_shared<StringValue>(marker)}},
                               [answered, stored](const std::optional<APIError>& error) {
                                 if (!error) ++*stored;
                                 ++*answered;
                               });
  }
  // Nothing waited for: the stop comes right behind the last logEvent.
  auto completed = std::make_shared<std::promise<AtCompletion>>();
  auto outcome = completed->get_future();
  Vernalo::shared().stop([&collector, answered, stored, completed] {
    AtCompletion seen{answered->load(), stored->load(), markersQueued()};
    seen.onDiskOrDelivered.merge(markersReceived(collector));
    completed->set_value(std::move(seen));
  });
  ASSERT_EQ(outcome.wait_for(kJourneyWait), std::future_status::ready);
  const AtCompletion seen = outcome.get();
  EXPECT_EQ(seen.answered, kEvents) << "every callback ran before the stop's completion";
  EXPECT_EQ(seen.stored, kEvents) << "each answered as stored";
  EXPECT_EQ(seen.onDiskOrDelivered, logged) << "each on disk, or sent by the stop's flush";

  // Whatever the flush did not send goes with the next start, so the next journey starts clean.
  ASSERT_EQ(startOnMain(SdkConfiguration("key-stop", collector.baseUrl(), std::nullopt,
                                         std::nullopt, LogLevel::error)),
            SdkStartState::success);
  EXPECT_TRUE(flushUntil([&] { return markersReceived(collector) == logged; }));
  ASSERT_TRUE(stopAndWait());
}

}  // namespace
}  // namespace vernalo::testing
