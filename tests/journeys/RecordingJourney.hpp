#pragma once
// What the screen-recording journeys share: the record files on disk, the recordings the collector
// received read back as a player reads them, a start whose answer carries recording settings, and
// the host's moves (a trip to the background, time passing on the manual clock) driven from the
// main thread as a host's run loop would.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "facade/RecordingWiring.hpp"
#include "facade/VernaloSdk.hpp"
#include "journeys/JourneySupport.hpp"
#include "journeys/RecordingJourneySupport.hpp"
#include "json/Json.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/ui/Application.hpp"
#include "recording/capture/VernaloFrameEncoder.hpp"
#include "recording/control/VernaloScreenRecordingSettings.hpp"
#include "recording/install/VernaloScreenRecordingInstall.hpp"
#include "support/common/FixtureScreens.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/recording/DecodedFrame.hpp"

namespace vernalo::testing {

// The record files under the journeys' app folder.
inline std::size_t recordFiles() {
  return recordFilesUnder(std::filesystem::temp_directory_path() /
                          ("vernalo-journeys-" + std::to_string(::getpid())));
}

// The record files of lane `laneId` under the journeys' app folder (see recordFilesOfLane).
inline std::size_t recordFilesOf(const std::string& laneId) {
  return recordFilesOfLane(
      std::filesystem::temp_directory_path() / ("vernalo-journeys-" + std::to_string(::getpid())),
      laneId);
}

// One event of a recording as the collector received it, with the recording session ("id") and
// the mode of the upload item that carried it.
struct ReceivedEvent {
  std::string recording;
  std::string mode;
  std::int64_t type = 0;
  std::int64_t timestamp = 0;
  nlohmann::json data;
};

// Every event of every recording the collector received, in the order they arrived (recordings,
// then their events).
inline std::vector<ReceivedEvent> receivedRecordingEvents(const test::TestCollector& collector) {
  using Json = nlohmann::json;
  std::vector<ReceivedEvent> events;
  for (const auto& text : recordingsReceived(collector)) {
    const auto item = Json::parse(text);
    for (const auto& event : item.value("data", Json::array())) {
      events.push_back({item.value("id", ""), item.value("mode", ""), event.value("type", -1),
                        event.value("timestamp", std::int64_t{-1}),
                        event.value("data", Json::object())});
    }
  }
  return events;
}

// The frames of screenshot events among `events` of recording session `recording`, decoded.
inline std::vector<DecodedFrame> framesOf(const std::vector<ReceivedEvent>& events,
                                          const std::string& recording) {
  const std::string_view prefix = VernaloFrameEncoder::kDataUriPrefix;
  std::vector<DecodedFrame> frames;
  for (const auto& event : events) {
    if (event.recording != recording || event.type != 2) continue;
    static const nlohmann::json::json_pointer shot("/wireframes/0/base64");
    const auto uri = event.data.value(shot, std::string());
    if (!uri.starts_with(prefix)) continue;
    auto jpeg = platform::Base64::decodeToString(std::string_view(uri).substr(prefix.size()));
    EXPECT_TRUE(jpeg) << "a frame that is not Base64";
    if (!jpeg) continue;
    auto frame = decodeJpeg(*jpeg);
    EXPECT_TRUE(frame) << "a frame that is not a JPEG";
    if (frame) frames.push_back(std::move(*frame));
  }
  return frames;
}

// The mean luma of `frame` inside `rect` (window points of a phone-sized window), kept 2 px off
// the edges JPEG blurs: below about 24 where the frame was blacked out.
inline double meanLumaInside(const DecodedFrame& frame, const platform::Rect& rect) {
  const double scale = frame.width / kPhoneSize.width;
  return frame.meanLuma(
      static_cast<int>(rect.minX() * scale) + 2, static_cast<int>(rect.minY() * scale) + 2,
      static_cast<int>(rect.maxX() * scale) - 2, static_cast<int>(rect.maxY() * scale) - 2);
}

// A start answer's remote settings with `recording` (the members of "screenRecordingSettings").
inline std::string answerRecording(const std::string& name, const std::string& recording) {
  return test::startAnswer("tok-" + name, "ses-" + name,
                           R"(,"screenRecordingSettings":{)" + recording + "}");
}

// Runs `work` on the main thread and waits for it.
template <class F>
auto onMain(F&& work) {
  return platform::DispatchQueue::main().sync(std::forward<F>(work));
}

// A recording journey on the manual clock, set to the real wall time (records carry their dates
// and the store keeps them a week). The key window is the test's; it ends stopped.
class RecordingJourney : public ::testing::Test {
 protected:
  RecordingJourney() { clock->setNow(std::chrono::system_clock::now()); }

  // Starts against `collector` with `recording` as the answer's recording settings, then sends the
  // app to the background and back: the recording session open at the start runs on the settings
  // stored by an earlier run (an answer asking for wireframes ends a screenshot session at once),
  // the one the return opens on the answer's.
  void startRecording(test::TestCollector& collector, const std::string& name,
                      const std::string& recording) {
    collector.answer("/sdk/sessions",
                     test::ScriptedAnswer::reply(200, answerRecording(name, recording)));
    onLane(collector, name);
    ASSERT_EQ(startOnMain(SdkConfiguration("key-" + name, collector.baseUrl(), std::nullopt,
                                           std::nullopt, LogLevel::error)),
              SdkStartState::success);
    // The answer reaches the recording gate after the start completes; the trip waits for it.
    const auto asked =
        VernaloScreenRecordingSettings::decode(json::Json::parse("{" + recording + "}"));
    // A member the SDK would not read (a misspelt mode, say) would leave the wait below met by the
    // defaults alone.
    ASSERT_EQ(asked.unrecognizedCount, 0) << recording;
    ASSERT_TRUE(eventually([&asked] {
      const auto live = VernaloSdk::process().recording().integration()->live();
      if (!live) return false;
      const auto known = live->latestConfig();
      return known.mode == asked.mode &&
             known.privacyMaskViewClasses == asked.privacyMaskViewClasses &&
             known.frustrationRageWindowMs == asked.frustrationRageWindowMs;
    }));
    toBackgroundAndBack();
  }

  void toBackgroundAndBack() {
    toBackground();
    backToForeground();
  }
  void toBackground() {
    onMain([] { VernaloHost::setApplicationState(VernaloHost::AppState::background); });
    advance(std::chrono::milliseconds(100));
  }
  // The return opens the SDK's foreground window (at once, on the main thread) and asks for a
  // session; the records of the recording session it opens wait until the window closes. The
  // return lets up to 3 s pass on the clock for the answer to close it. An ask that joins a start
  // still in flight gets no answer of its own, and its window stays open until the next trip to
  // the background closes it unanswered (its records then leave with the ids they were stamped
  // with).
  void backToForeground() {
    onMain([] { VernaloHost::setApplicationState(VernaloHost::AppState::active); });
    for (int step = 0; step < 300 && windowOpen(); ++step) advance(std::chrono::milliseconds(10));
    advance(std::chrono::milliseconds(100));
  }
  static bool windowOpen() {
    const auto live = VernaloSdk::process().recording().integration()->live();
    return live && live->sessionTracker().windowOpen();
  }

  // Sends the app to the background (the open recording session closes and its records leave),
  // lets time pass until the store has written every record it was handed and no record file of
  // the journey's lane is left, stops, and brings the app back to the foreground for the next
  // start. False when records were left or the stop did not complete.
  //
  // No file on disk is not enough: a record waits in memory for its host state and behind the
  // store's earlier tasks (a deletion, a flush) before it is written, and on a loaded machine the
  // store's queue may not have written it yet when the count is first read. So a probe asks the
  // store to report once the tasks handed in before it have run, and only a count read after that
  // report counts.
  bool deliverAndStop() {
    toBackground();
    StoreProbe probe;
    const bool delivered = eventually([&] {
      advance(std::chrono::milliseconds(100));
      return probe.settled() && recordFilesOf(lane_) == 0;
    });
    const bool stopped = stopAndWait();
    onMain([] { VernaloHost::setApplicationState(VernaloHost::AppState::active); });
    return delivered && stopped;
  }

  // The journey starts against `collector` with the app key of `name`: its records are that lane's.
  void onLane(const test::TestCollector& collector, const std::string& name) {
    lane_ = laneOf(collector, "key-" + name);
  }

  // Reports whether the live install's record store has run every task handed to it before the
  // probe's latest ask; asks again after each report, so a caller that polls it learns of tasks
  // handed in meanwhile too. With no live install there is nothing to wait for.
  class StoreProbe {
   public:
    bool settled() {
      if (asked_ && !asked_->load()) return false;
      const bool answered = asked_ != nullptr;
      auto reported = std::make_shared<std::atomic<bool>>(false);
      const auto live = VernaloSdk::process().recording().integration()->live();
      if (!live) return true;
      live->store().listQueueAfterPendingTasks(
          [reported](const std::vector<VernaloQueuedRecord>&) { reported->store(true); });
      asked_ = std::move(reported);
      return answered;
    }

   private:
    std::shared_ptr<std::atomic<bool>> asked_;
  };

  // Moves the clock on the main thread in steps of `step`. Each step's main-queue work, the frames
  // it handed to processing and what their processing handed back run before the next step, so
  // timers see the clock as it stood at their deadlines and frames are judged when they were taken,
  // however slowly the machine runs.
  void advance(platform::Clock::Duration total,
               platform::Clock::Duration step = std::chrono::milliseconds(10)) {
    auto& processing = *VernaloSdk::process().recording().processing().queue();
    for (platform::Clock::Duration done{}; done < total; done += step) {
      const platform::Clock::Duration now = std::min(step, total - done);
      onMain([&] { clock->advance(now); });
      onMain([] {});
      drain(processing);
      drainTouches();
      onMain([] {});
    }
  }

  // The touch stream's queue, where its batches close and its frustration deadlines fire: what a
  // step's timers posted there reaches the recording before the next step, so a signal due inside
  // the recording session is not judged after the session has closed.
  static void drainTouches() {
    const auto live = VernaloSdk::process().recording().integration()->live();
    const auto recorder = live ? live->touchRecorder() : nullptr;
    if (recorder) drain(recorder->queue());
  }

  // The clock's wall time in epoch milliseconds, as records stamp it.
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch())
        .count();
  }

  ScopedManualClock clock;
  // The lane the journey started on (onLane).
  std::string lane_;
};

// A recording journey with the personal-data screen as the app's key window.
class PersonalDataJourney : public RecordingJourney {
 protected:
  void SetUp() override {
    onMain([this] { screen = makePersonalDataScreen(); });
  }
  void TearDown() override {
    onMain([this] {
      screen = {};
      platform::Application::shared().reset();
    });
  }

  PersonalDataScreen screen;
};

}  // namespace vernalo::testing
