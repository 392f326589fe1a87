/*
 * Checks the recording's counters, histograms and signposts, and the log lines they write.
 * Counters and histograms are kept per metric and set of dimensions, and can be read back directly
 * or seen as lines at the verbose level. Signposts are seen only through the log, as a begin and
 * an end line that share an id. The log tests therefore set the level first and then capture, both
 * for as long as a scope lasts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "recording/control/VernaloScreenRecordingSignposts.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "support/common/LogCapture.hpp"
#include "support/core/LoggerLevels.hpp"

namespace vernalo {
namespace {

using Telemetry = VernaloScreenRecordingTelemetry;
using M = Telemetry::Metric;

// Both orders of insertion must land on one counter, which is why it reads 2, while another mode
// has a counter of its own. A metric that was never counted reads 0, and one without dimensions
// renders without braces.
TEST(RecordingTelemetry, KeysRenderSortedWhateverTheInsertionOrder) {
  Telemetry telemetry;
  Telemetry::Dimensions first;
  first.emplace("reason", "gate");
  first.emplace("mode", "wireframe");
  Telemetry::Dimensions second;
  second.emplace("mode", "wireframe");
  second.emplace("reason", "gate");
  telemetry.count(M::framesDropped, first);
  telemetry.count(M::framesDropped, second);
  telemetry.count(M::framesDropped, {{"mode", "screenshot"}});
  EXPECT_EQ(telemetry.counter(M::framesDropped, first), 2);
  EXPECT_EQ(telemetry.counter(M::framesDropped, {{"mode", "screenshot"}}), 1);
  EXPECT_EQ(telemetry.counter(M::framesCaptured), 0);
  EXPECT_EQ(Telemetry::render(M::framesDropped, first),
            "screen_recording_frames_dropped_total{mode=wireframe,reason=gate}");
  EXPECT_EQ(Telemetry::render(M::clockClamped, {}), "screen_recording_clock_clamped_total");
}

// The expected numbers fit twenty buckets per factor of ten: 1 falls in bucket 1, 10 in 21, 100 in
// 41. Bucket 0 takes what lies below 1, and also NaN, which compares false with every bound.
// Bucket 141 takes 10,000,000 and up, including infinity.
TEST(RecordingTelemetry, BucketIndices) {
  struct Case {
    double value;
    std::size_t bucket;
  };
  const std::vector<Case> cases = {
      {0.5, 0},         {-3, 0},           {std::nan(""), 0},
      {1.0, 1},         {10.0, 21},        {100.0, 41},
      {9'999'999, 140}, {10'000'000, 141}, {std::numeric_limits<double>::infinity(), 141},
  };
  for (const auto& c : cases) EXPECT_EQ(Telemetry::bucketIndex(c.value), c.bucket) << c.value;
}

TEST(RecordingTelemetry, HistogramsCountEveryValue) {
  Telemetry telemetry;
  // Before the first value there is no histogram at all, rather than one with empty buckets.
  EXPECT_FALSE(telemetry.histogram(M::passDurationMs).has_value());
  telemetry.record(M::passDurationMs, -1);
  telemetry.record(M::passDurationMs, 10);
  auto histogram = telemetry.histogram(M::passDurationMs);
  ASSERT_TRUE(histogram.has_value());
  // Seven factors of ten at twenty buckets each, plus one bucket below and one above: 140 + 2 =
  // 142.
  EXPECT_EQ(histogram->buckets.size(), 142u);
  EXPECT_EQ(histogram->count, 2);
  // Negative values enter the sum as they are: -1 + 10 = 9, even though -1 sits in the lowest
  // bucket.
  EXPECT_DOUBLE_EQ(histogram->sum, 9);
  EXPECT_EQ(histogram->buckets[0], 1);
  EXPECT_EQ(histogram->buckets[21], 1);
}

TEST(RecordingTelemetry, LinesOnlyAtTheVerboseLevel) {
  Telemetry telemetry;
  {
    // The block ends the debug level and its capture before the verbose ones below are set up.
    testing::LoggerLevels levels{LogLevel::debug};
    testing::LogCapture log;
    telemetry.count(M::piiMatch, {{"rule", "email"}}, 3);
    telemetry.record(M::encodeBytes, 12, {{"codec", "jpeg"}});
    EXPECT_TRUE(log.lines().empty());
  }
  testing::LoggerLevels levels{LogLevel::verbose};
  testing::LogCapture log;
  telemetry.count(M::piiMatch, {{"rule", "email"}}, 3);
  telemetry.record(M::encodeBytes, 12, {{"codec", "jpeg"}});
  telemetry.record(M::encodeBytes, 0.5, {{"codec", "jpeg"}});
  // The line shows the step and not the total: it says +3 although the same counter was already
  // raised by 3 above.
  EXPECT_EQ(log.count("Telemetry screen_recording_pii_match_total{rule=email} +3"), 1);
  EXPECT_EQ(log.count("Histogram screen_recording_encode_bytes{codec=jpeg} 12.0"), 1);
  EXPECT_EQ(log.count("Histogram screen_recording_encode_bytes{codec=jpeg} 0.5"), 1);
}

// Raw values are matched exactly, case included, so "Gate" gives nothing.
TEST(RecordingTelemetry, VocabulariesReadBackFromRawValues) {
  EXPECT_EQ(passStageFromRaw("mask_walk"), Telemetry::PassStage::maskWalk);
  EXPECT_EQ(forcedReasonFromRaw("keyframe_interval"), Telemetry::ForcedReason::keyframeInterval);
  EXPECT_EQ(dropReasonFromRaw("no_session"), Telemetry::DropReason::noSession);
  EXPECT_EQ(recordDropReasonFromRaw("byte_cap"), Telemetry::RecordDropReason::byteCap);
  EXPECT_EQ(uploadResultFromRaw("abandoned"), Telemetry::UploadResult::abandoned);
  EXPECT_EQ(telemetryMetricFromRaw("screen_recording_upload_attempts"), M::uploadAttempts);
  EXPECT_EQ(dropReasonFromRaw("Gate"), std::nullopt);
}

// The signposter the SDK's installs are given: verbose lines of the recording log, one begin and
// one end per interval with the same id; nothing for an interval it did not begin.
TEST(PassSignposts, BeginAndEndAreVerboseLinesOfTheRecordingLog) {
  const testing::LoggerLevels levels{LogLevel::verbose};
  VernaloOSSignposter signposts;
  testing::LogCapture log;
  auto interval = signposts.begin(Telemetry::PassStage::encode);
  signposts.end(interval);
  // Neither of these intervals came from begin: one has an empty state, the other an int. Both
  // have to be passed over without a line or an exception, so that two lines remain.
  signposts.end(VernaloSignpostInterval{Telemetry::PassStage::diff, {}});
  signposts.end(VernaloSignpostInterval{Telemetry::PassStage::diff, std::any(7)});
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  const auto begin = lines[0].find("[recording] begin encode #");
  ASSERT_NE(begin, std::string::npos) << lines[0];
  // 26 is the length of "[recording] begin encode #", so the id runs from there to the next space.
  const auto id = lines[0].substr(begin + 26, lines[0].find(' ', begin + 26) - begin - 26);
  // The space after the id keeps a short id from matching the start of a longer one, such as 1 in
  // 12.
  EXPECT_NE(lines[1].find("[recording] end encode #" + id + " "), std::string::npos) << lines[1];
}

// An interval begun below the verbose level can still be handed to end, which must stay silent
// too.
TEST(PassSignposts, NothingIsWrittenBelowTheVerboseLevel) {
  for (const LogLevel level :
       {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error}) {
    const testing::LoggerLevels levels{level};
    VernaloOSSignposter signposts;
    testing::LogCapture log;
    signposts.end(signposts.begin(Telemetry::PassStage::acquire));
    EXPECT_TRUE(log.entries().empty()) << static_cast<int>(level);
  }
}

}  // namespace
}  // namespace vernalo
