// A stop asked right after the last logEvent: at its completion every event logged before it has
// been answered and is on disk (or already delivered by the stop's flush), so a host that ends at
// the completion loses none of them.

#include <algorithm>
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

#include "events/storage/BatchableEvent.hpp"
#include "facade/VernaloSdk.hpp"
#include "journeys/JourneySupport.hpp"
#include "pipeline/OfflineMode.hpp"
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
    auto record = BatchableEvent::decode(std::string(std::istreambuf_iterator<char>(file), {}));
    if (record) collectMarkers(record->payload, markers);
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

void setOnline(bool online) {
  VernaloHost::setNetworkPath(online, VernaloHost::NetworkInterface::wiredEthernet, false);
  ASSERT_TRUE(
      eventually([online] { return VernaloSdk::process().offline().isOffline() != online; }));
}

TEST(StopJourney, AtTheStopsCompletionEveryEventLoggedBeforeItIsAnsweredAndOnDisk) {
  struct Case {
    const char* name;
    bool online;  // offline, the flush has nothing to send and reports at once
  };
  const Case cases[] = {{"online", true}, {"offline", false}};
  ScopedManualClock clock;
  clock->setNow(std::chrono::system_clock::now());
  TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-s", "s-s")));
  const SdkConfiguration config("key-stop", collector.baseUrl(), std::nullopt, std::nullopt,
                                LogLevel::error);
  constexpr int kEvents = 200;
  int logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(startOnMain(config), SdkStartState::success);
    setOnline(c.online);
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto stored = std::make_shared<std::atomic<int>>(0);
    std::set<std::string> ofThisCase;
    for (int n = 0; n < kEvents; ++n, ++logged) {
      const std::string marker = "stop-" + std::to_string(logged) + "-end";
      ofThisCase.insert(marker);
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
    std::set<std::string> missing;
    for (const auto& marker : ofThisCase) {
      if (!seen.onDiskOrDelivered.contains(marker)) missing.insert(marker);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " neither on disk nor sent by the flush";

    // Whatever the flush did not send goes with the next start, so the next journey starts clean.
    setOnline(true);
    ASSERT_EQ(startOnMain(config), SdkStartState::success);
    EXPECT_TRUE(flushUntil([&] {
      const auto received = markersReceived(collector);
      return std::includes(received.begin(), received.end(), ofThisCase.begin(), ofThisCase.end());
    }));
    ASSERT_TRUE(stopAndWait());
  }
}

}  // namespace
}  // namespace vernalo::testing
