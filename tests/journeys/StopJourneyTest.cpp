// A stop asked right after the last logEvent: at its completion every event logged before it has
// been answered and is on disk (or already delivered by the stop's flush), so a host that ends at
// the completion loses none of them. A stop with the queue at its byte cap, where events wait for
// uploads to make room, still completes within its bound.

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

#include "events/storage/BatchStorageConfiguration.hpp"
#include "events/storage/BatchableEvent.hpp"
#include "facade/VernaloSdk.hpp"
#include "journeys/JourneySupport.hpp"
#include "pipeline/OfflineMode.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "upload/VernaloStopFlush.hpp"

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

// The bytes of the record files in the event queue's folder now.
std::int64_t queuedBytes() {
  std::int64_t total = 0;
  std::error_code error;
  const auto folder = platform::Sandbox::caches() / "VernaloBatchedEvents";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.' || entry.path().extension() != ".bevent") continue;
    const auto size = entry.file_size(error);
    if (!error) total += static_cast<std::int64_t>(size);
  }
  return total;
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

// The queue at its cap with the uploads making no room: the events past the cap wait in memory for
// them, and the stop holds every upload but its own flush. The stop decides for them at once (the
// cap evicts the oldest, as offline), so its completion comes at its 5 s bound on the SDK's clock,
// after every callback; a start asked meanwhile runs then too.
TEST(StopJourney, AStopWithTheQueueAtItsCapCompletesWithinItsBoundAfterEveryCallback) {
  struct Case {
    const char* name;
    ScriptedAnswer bundles;
    bool startMeanwhile;  // an app start asked right after the stop, which waits for it
  };
  // Bundles not answered during the case are let go at its end, so that no upload is left waiting
  // when the collector goes.
  const ScriptedAnswer unanswered = ScriptedAnswer::reply(200).heldUntilReleased();
  const Case cases[] = {
      {"bundles answered 500", ScriptedAnswer::reply(500), false},
      {"bundles never answered", unanswered, false},
      {"bundles never answered, a start asked meanwhile", unanswered, true},
  };
  ScopedManualClock clock;
  clock->setNow(std::chrono::system_clock::now());
  TestCollector collector;
  collector.answer("/sdk/sessions", ScriptedAnswer::reply(200, test::startAnswer("tok-c", "s-c")));
  const SdkConfiguration config("key-stop-cap", collector.baseUrl(), std::nullopt, std::nullopt,
                                LogLevel::error);
  const auto filler = std::make_shared<StringValue>(std::string(12 * 1024, 'f'));
  constexpr int kMore = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector.answer(kBundles, c.bundles);
    ASSERT_EQ(startOnMain(config), SdkStartState::success);
    setOnline(true);
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto stored = std::make_shared<std::atomic<int>>(0);
    int logged = 0;
    const auto logOne = [&] {
      ++logged;
      Vernalo::shared().logEvent("stop_at_cap", {{"filler", filler}},
                                 [answered, stored](const std::optional<APIError>& error) {
                                   if (!error) ++*stored;
                                   ++*answered;
                                 });
    };
    const std::int64_t before = queuedBytes();
    logOne();
    ASSERT_TRUE(eventually([&] { return answered->load() == 1; }));
    const std::int64_t each = queuedBytes() - before;
    ASSERT_GT(each, 12 * 1024);
    // Up to the cap: the uploads remove nothing, so it fills.
    for (std::int64_t bytes = before + each; bytes + each <= kDefaultMaxStorageSize;
         bytes += each) {
      logOne();
    }
    ASSERT_TRUE(eventually([&] { return queuedBytes() + 2 * each > kDefaultMaxStorageSize; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(kJourneyWait)))
        << "the queue never reached its cap";
    // These wait at the cap for room the uploads do not make.
    for (int n = 0; n < kMore; ++n) logOne();

    auto completed = std::make_shared<std::promise<int>>();
    auto completion = completed->get_future();
    auto startAnswered = std::make_shared<std::promise<SdkStartState>>();
    auto start = startAnswered->get_future();
    auto asked = std::make_shared<std::promise<void>>();
    VernaloHost::onMainThread(
        [config, meanwhile = c.startMeanwhile, answered, completed, startAnswered, asked] {
          Vernalo::shared().stop([answered, completed] { completed->set_value(answered->load()); });
          if (meanwhile) {
            Vernalo::shared().start(config, std::nullopt, [startAnswered](SdkStartState state) {
              startAnswered->set_value(state);
            });
          }
          asked->set_value();
        });
    ASSERT_EQ(asked->get_future().wait_for(kJourneyWait), std::future_status::ready);
    // The stop's flush is running, its bound armed: that much time passes on the SDK's clock, and
    // no more.
    clock->advance(VernaloStopFlush::kBound);
    ASSERT_EQ(completion.wait_for(kJourneyWait), std::future_status::ready)
        << "the stop did not complete within its bound";
    EXPECT_EQ(completion.get(), logged) << "every callback ran before the stop's completion";
    EXPECT_EQ(stored->load(), logged) << "each answered as stored; the oldest made room";
    if (c.startMeanwhile) {
      ASSERT_EQ(start.wait_for(kJourneyWait), std::future_status::ready);
      EXPECT_EQ(start.get(), SdkStartState::success);
    }

    // The next case starts with an empty queue, and the journey ends stopped.
    collector.answer(kBundles, ScriptedAnswer::reply(200));
    collector.releaseHeld();
    Vernalo::shared().clearRequestQueues();
    if (c.startMeanwhile) {
      ASSERT_TRUE(stopAndWait());
    }
  }
}

}  // namespace
}  // namespace vernalo::testing
