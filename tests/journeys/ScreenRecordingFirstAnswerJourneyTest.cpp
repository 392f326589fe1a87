// A host shows its account screen at launch while the collection service's first answer is still
// on its way: the recording runs on the settings it has (the defaults on a fresh install, the
// stored ones otherwise). Nothing recorded under looser privacy than that answer asks reaches the
// service: a fresh install whose first answer masks all text and the account screen's drawn
// address sends none of the frames taken before it, only frames masked as asked; records made
// under the privacy the answer asks for are kept and sent.

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/storage/Storage.hpp"
#include "journeys/RecordingJourney.hpp"

namespace vernalo::testing {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using Telemetry = VernaloScreenRecordingTelemetry;

class ScreenRecordingFirstAnswerJourney : public PersonalDataJourney {
 protected:
  // The answer's recording settings: all text masked and the host's drawn address line masked by
  // its class.
  static std::string maskingTheAddress() {
    return R"("privacyText":"MaskAll","privacyMaskViewClasses":[")" +
           std::string(kPersonalDrawnTextClass) + R"("])";
  }

  // Starts against `collector`, whose session answer is held; returns once the start request has
  // reached it, with the start's outcome to come.
  std::future<SdkStartState> startWithTheAnswerHeld(TestCollector& collector,
                                                    const std::string& name) {
    collector.answer(
        "/sdk/sessions",
        ScriptedAnswer::reply(200, answerRecording(name, maskingTheAddress())).heldUntilReleased());
    onLane(collector, name);
    auto started = std::make_shared<std::promise<SdkStartState>>();
    auto outcome = started->get_future();
    const SdkConfiguration config("key-" + name, collector.baseUrl(), std::nullopt, std::nullopt,
                                  LogLevel::error);
    VernaloHost::onMainThread([config, started] {
      Vernalo::shared().start(config, std::nullopt,
                              [started](SdkStartState state) { started->set_value(state); });
    });
    EXPECT_TRUE(
        eventually([&collector] { return !collector.requestsTo("/sdk/sessions").empty(); }));
    return outcome;
  }

  // Captures the screen and waits until the live store has written what it was handed.
  void captureAndStore() {
    Vernalo::shared().requestScreenRecordingCapture();
    advance(std::chrono::milliseconds(1100));
    StoreProbe probe;
    ASSERT_TRUE(eventually([&] {
      advance(std::chrono::milliseconds(100));
      return probe.settled() && recordFilesOf(lane_) > 0;
    }));
  }

  // Releases the held answer and waits until the start has succeeded and the live install has
  // taken the answer's privacy.
  void answer(TestCollector& collector, std::future<SdkStartState>& outcome) {
    collector.releaseHeld();
    ASSERT_EQ(outcome.wait_for(kJourneyWait), std::future_status::ready);
    ASSERT_EQ(outcome.get(), SdkStartState::success);
    ASSERT_TRUE(eventually([] {
      const auto live = VernaloSdk::process().recording().integration()->live();
      return live && live->latestConfig().privacyText == VernaloScreenRecordingTextPrivacy::maskAll;
    }));
  }

  static std::optional<std::string> currentRecording() {
    return VernaloSdk::process().recording().integration()->live()->sessionIdentity().current();
  }
};

TEST_F(ScreenRecordingFirstAnswerJourney, FramesTakenBeforeAStricterFirstAnswerAreNeverSent) {
  Storage::remove(StorageKey::lastKnownSdkSettings);  // a fresh install: the defaults
  TestCollector collector;
  auto outcome = startWithTheAnswerHeld(collector, "account-fresh");
  const auto early = currentRecording();
  ASSERT_TRUE(early);
  captureAndStore();

  answer(collector, outcome);
  // Frames taken once the answer is in.
  Vernalo::shared().requestScreenRecordingCapture();
  advance(std::chrono::milliseconds(1100));
  // Held past the stop for its counts: every record gone means the judgement has run.
  auto live = VernaloSdk::process().recording().integration()->live();
  ASSERT_TRUE(deliverAndStop());
  const auto deleted =
      live->telemetry().counter(Telemetry::Metric::recordsDropped,
                                {{"reason", rawValue(Telemetry::RecordDropReason::looserPrivacy)}});
  live.reset();

  const auto events = receivedRecordingEvents(collector);
  EXPECT_FALSE(events.empty());
  std::vector<DecodedFrame> frames;
  for (const auto& event : events) {
    EXPECT_NE(event.recording, *early) << "a record made under the defaults was sent";
    for (auto& frame : framesOf({event}, event.recording)) frames.push_back(std::move(frame));
  }
  EXPECT_GT(deleted, 0) << "the frames taken under the defaults are counted as they go";
  ASSERT_FALSE(frames.empty());
  const auto address = onMain([this] {
    return screen.drawnText->convertRectTo(screen.drawnText->bounds(), screen.window.get());
  });
  const auto email = onMain(
      [this] { return screen.email->convertRectTo(screen.email->bounds(), screen.window.get()); });
  for (const auto& frame : frames) {
    EXPECT_LT(meanLumaInside(frame, address), 24) << "the drawn address, masked by its class";
    EXPECT_LT(meanLumaInside(frame, email), 24) << "a label, masked with all text";
  }
}

TEST_F(ScreenRecordingFirstAnswerJourney, RecordsMadeAsTheFirstAnswerAsksAreKeptAndSent) {
  // An earlier run stored the settings the service asks for; this run records on them.
  {
    TestCollector earlier;
    startRecording(earlier, "account-earlier", maskingTheAddress());
    ASSERT_TRUE(deliverAndStop());
  }
  TestCollector collector;
  auto outcome = startWithTheAnswerHeld(collector, "account-stored");
  const auto early = currentRecording();
  ASSERT_TRUE(early);
  captureAndStore();
  answer(collector, outcome);
  // The session begun on the stored settings goes on.
  EXPECT_EQ(currentRecording(), early);
  ASSERT_TRUE(deliverAndStop());

  const auto events = receivedRecordingEvents(collector);
  std::size_t ofTheEarlySession = 0;
  for (const auto& event : events) ofTheEarlySession += event.recording == *early;
  EXPECT_GT(ofTheEarlySession, 0U) << "the records made before the answer are sent";
  // The privacy a record keeps on the device is not part of what is sent.
  for (const auto& request : recordingRequests(collector)) {
    EXPECT_EQ(request.body.find("privacyMaskViewClasses"), std::string::npos) << request.path;
  }
}

}  // namespace
}  // namespace vernalo::testing
