// The screenshot processor on captures made by hand: repetition per window, verdicts, the
// ships-again line, the size cap, and what a failed stage leaves behind.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreenshotRig.hpp"
#include "support/common/LogCapture.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo {
namespace {

using platform::Rect;
using Forced = VernaloScreenRecordingTelemetry::ForcedReason;

// A picture of `width` × `height` pixels: dark where `dark` says, light elsewhere.
std::shared_ptr<const platform::Image> picture(int width, int height, bool splitVertically) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool dark = splitVertically ? x < width / 2 : y < height / 2;
      const std::uint32_t argb = dark ? 0xFF202020u : 0xFFE0E0E0u;
      std::memcpy(pixels.data() + (static_cast<std::size_t>(y) * width + x) * 4, &argb, 4);
    }
  }
  return std::make_shared<const platform::Image>(
      platform::Image::fromPixels(width, height, 1, std::move(pixels)).value());
}

VernaloRawCapture shot(std::uint64_t window, std::shared_ptr<const platform::Image> image,
                       std::vector<Rect> masks = {}, std::optional<Forced> forced = {}) {
  VernaloRawCapture::Screenshot s;
  s.windowSize = {static_cast<double>(image->pixelWidth()),
                  static_cast<double>(image->pixelHeight())};
  s.image = std::move(image);
  s.maskRects = std::move(masks);
  s.scale = 1;
  s.timestamp = 1000;
  s.windowKey = VernaloWindowKey{window};
  s.href = "Home";
  s.forcedReason = forced;
  return VernaloRawCapture{std::move(s)};
}

class ScreenshotProcessorTest : public testing::ScreenshotRig {
 protected:
  std::vector<bool> changes() {
    std::vector<bool> out;
    for (const auto& verdict : verdicts) out.push_back(verdict.changed);
    return out;
  }
  std::int64_t skipped() const {
    return telemetry.counter(Telemetry::Metric::framesSkippedDedup, {{"mode", "screenshot"}});
  }
};

TEST_F(ScreenshotProcessorTest, RepeatsAreSkippedPerWindowAndForcedOrMaskedFramesShip) {
  const testing::LoggerLevels levels(LogLevel::verbose);
  testing::LogCapture log;
  const auto a = picture(80, 60, true);
  const auto b = picture(80, 60, false);
  const std::string shipsAgain = "Screenshot frame ships again on an unchanged fingerprint";

  // Window 1, window 2, window 1 unchanged: the third ships (the last shipped window was 2).
  run(shot(1, a));
  run(shot(2, a));
  run(shot(1, a));
  EXPECT_EQ(emitted.size(), 3U);
  // Window 1 again, unchanged: skipped.
  run(shot(1, a));
  EXPECT_EQ(emitted.size(), 3U);
  EXPECT_EQ(skipped(), 1);
  // The same picture with a new mask ships, unchanged by its fingerprint, and says why.
  run(shot(1, a, {Rect{{10, 10}, {20, 20}}}));
  EXPECT_EQ(emitted.size(), 4U);
  EXPECT_EQ(log.count(shipsAgain + ": its masks changed (0 to 1)"), 1);
  // A pass forced by a new screen ships a repeat, silently.
  run(shot(1, a, {Rect{{10, 10}, {20, 20}}}, Forced::newScreen));
  EXPECT_EQ(emitted.size(), 5U);
  EXPECT_EQ(log.count(shipsAgain), 1);
  // A new picture.
  run(shot(1, b, {Rect{{10, 10}, {20, 20}}}));
  EXPECT_EQ(emitted.size(), 6U);
  EXPECT_EQ(changes(), (std::vector<bool>{true, true, true, false, false, false, true}));
  EXPECT_EQ(completed, 7);
  // After the foreground reset an unchanged frame ships again.
  processor->resetDedupOnForeground();
  run(shot(1, b, {Rect{{10, 10}, {20, 20}}}));
  EXPECT_EQ(emitted.size(), 7U);
}

TEST_F(ScreenshotProcessorTest, ASizeChangeForcesAKeyframeAndTheCapHalvesALargeFrame) {
  run(shot(1, picture(800, 600, true)));
  run(shot(1, picture(600, 800, true)));
  EXPECT_EQ(telemetry.counter(Telemetry::Metric::keyframeForced, {{"reason", "resize"}}), 1);
  EXPECT_EQ(emitted.size(), 2U);

  run(shot(3, picture(2560, 1000, true), {Rect{{0, 0}, {200, 100}}}));
  ASSERT_EQ(emitted.size(), 3U);
  const auto frame = testing::decodeEnvelopeFrame(emitted.back());
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1280);
  EXPECT_EQ(frame->height, 500);
  // The mask of 200 × 100 points lands on 100 × 50 frame pixels (pixel scale halved).
  EXPECT_LT(frame->meanLuma(2, 2, 98, 48), 16);
  EXPECT_GT(frame->meanLuma(102, 2, 400, 48), 16);
}

TEST_F(ScreenshotProcessorTest, AFailedCompositeLeavesTheLastEntriesAsTheyWere) {
  bool failComposite = false;
  auto stages = VernaloScreenshotFrameStages::production(encoder);
  auto composite = stages.composite;
  stages.composite = [&failComposite, composite](const auto& frame, const auto& rects, double s,
                                                 std::size_t plainFrom) {
    return failComposite ? std::nullopt : composite(frame, rects, s, plainFrom);
  };
  processorWith(1280, stages);
  const auto a = picture(80, 60, true);
  run(shot(1, a));
  failComposite = true;
  run(shot(1, picture(80, 60, false)));
  EXPECT_EQ(dropped("alloc_failed"), 1);
  EXPECT_EQ(emitted.size(), 1U);
  failComposite = false;
  // The entry is still the first frame's: its repeat is skipped.
  run(shot(1, a));
  EXPECT_EQ(emitted.size(), 1U);
  EXPECT_EQ(skipped(), 1);
  EXPECT_EQ(changes(), (std::vector<bool>{true, true, false}));
}

TEST_F(ScreenshotProcessorTest, ACandidateWithPersonalDataIsMaskedAndCountedUnlessSkipped) {
  auto capture = shot(1, picture(200, 100, true));
  std::get<VernaloRawCapture::Screenshot>(capture.payload).textCandidates = {
      {Rect{{110, 10}, {80, 20}}, "mail ada.lovelace@example.com"},
      {Rect{{110, 50}, {80, 20}}, "Opening hours"}};
  run(capture);
  run(capture);
  ASSERT_EQ(emitted.size(), 1U);
  EXPECT_EQ(telemetry.counter(Telemetry::Metric::piiMatch, {{"rule", "email"}}), 1);
  const auto frame = testing::decodeEnvelopeFrame(emitted.front());
  ASSERT_TRUE(frame);
  EXPECT_LT(frame->meanLuma(110, 10, 190, 30), 16);  // corners included
  EXPECT_GT(frame->meanLuma(112, 52, 188, 68), 160);
}

TEST_F(ScreenshotProcessorTest, ACandidateWhoseScanStoppedOnAPatternLimitIsMaskedLikeAMatch) {
  pii.customPatterns = {"(a+)+$"};
  auto capture = shot(1, picture(200, 100, true));
  std::get<VernaloRawCapture::Screenshot>(capture.payload).textCandidates = {
      {Rect{{110, 10}, {80, 20}}, std::string(50'000, 'a') + "!"}};
  run(capture);
  ASSERT_EQ(emitted.size(), 1U);
  const auto frame = testing::decodeEnvelopeFrame(emitted.front());
  ASSERT_TRUE(frame);
  EXPECT_LT(frame->meanLuma(110, 10, 190, 30), 16);
  EXPECT_EQ(telemetry.counter(Telemetry::Metric::piiMatch, {{"rule", "custom"}}), 0);
}

}  // namespace
}  // namespace vernalo
