/*
 * Adds up counters, sorts measured values into log-scale buckets, and translates between enum
 * cases and their raw texts. An update builds a key from the metric and its dimensions, changes
 * the entry in one of two maps under the shared lock, and logs the key after releasing it. The
 * read-outs take the same lock and return copies. The raw texts sit in arrays indexed by enum
 * number, and both directions of the translation use those same arrays.
 */
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

#include <charconv>
#include <cmath>
#include <span>

#include "core/log/SdkLogger.hpp"

namespace vernalo {
namespace {

using T = VernaloScreenRecordingTelemetry;

// Position is the only link between a text and its enum case: in this array and the ones below,
// the order must follow the enum's declaration. A case inserted in the middle of the enum needs
// its text at the same place, or the later names all shift by one. A case added without growing
// the array would be read past its end.
constexpr std::array<const char*, 20> kMetricNames{
    "screen_recording_frames_captured_total",
    "screen_recording_frames_dropped_total",
    "screen_recording_frames_skipped_dedup_total",
    "screen_recording_pass_duration_ms",
    "screen_recording_encode_bytes",
    "screen_recording_keyframe_forced_total",
    "screen_recording_mask_fail_closed_total",
    "screen_recording_pii_match_total",
    "screen_recording_clock_clamped_total",
    "screen_recording_degraded_total",
    "screen_recording_mode_mismatch_total",
    "screen_recording_wireframe_node_count",
    "screen_recording_wireframe_nodes_culled",
    "screen_recording_wireframe_diff_ops",
    "screen_recording_session_gate_total",
    "screen_recording_first_config_ms",
    "screen_recording_frustration_total",
    "screen_recording_records_dropped_total",
    "screen_recording_upload_batch_total",
    "screen_recording_upload_attempts",
};
constexpr std::array<const char*, 9> kStageNames{"acquire",   "mask_walk", "pixelcopy",
                                                 "downscale", "pii_scan",  "composite",
                                                 "encode",    "build",     "diff"};
constexpr std::array<const char*, 7> kForcedNames{"keyboard",   "orientation", "new_screen",
                                                  "foreground", "resize",      "keyframe_interval",
                                                  "diff_failed"};
constexpr std::array<const char*, 12> kDropNames{
    "in_flight",        "gate",           "time_bank",    "transition",        "unstable",
    "window_invisible", "acquire_failed", "alloc_failed", "capture_exception", "unreadable",
    "write_failed",     "no_session"};
constexpr std::array<const char*, 7> kRecordDropNames{
    "age_cap", "count_cap", "byte_cap", "terminal", "unreadable", "write_failed", "looser_privacy"};
constexpr std::array<const char*, 6> kUploadNames{"sent",     "requeued", "split",
                                                  "terminal", "deferred", "abandoned"};

// Indexes without a range check, so the value must be a declared case of the enum that belongs to
// `names`.
template <class E>
const char* nameOf(std::span<const char* const> names, E value) {
  return names[static_cast<std::size_t>(value)];
}

// Compares whole texts, case-sensitively, from the front; the index of the match becomes the enum
// case. "pixelcopy" is at index 2 of the stage names and so gives PassStage::pixelcopy, while
// "pixelCopy" gives none.
template <class E>
std::optional<E> caseOf(std::span<const char* const> names, std::string_view raw) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (raw == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string shortestText(double value) {
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
  // to_chars writes 3.0 as "3", which becomes "3.0" here, while 100000 comes out as "1e+05" and
  // keeps that form because it contains an "e". The finite check keeps ".0" off "inf" and "nan".
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

const char* rawValue(T::Metric v) { return nameOf(kMetricNames, v); }
const char* rawValue(T::PassStage v) { return nameOf(kStageNames, v); }
const char* rawValue(T::ForcedReason v) { return nameOf(kForcedNames, v); }
const char* rawValue(T::DropReason v) { return nameOf(kDropNames, v); }
const char* rawValue(T::RecordDropReason v) { return nameOf(kRecordDropNames, v); }
const char* rawValue(T::UploadResult v) { return nameOf(kUploadNames, v); }

std::optional<T::Metric> telemetryMetricFromRaw(std::string_view raw) {
  return caseOf<T::Metric>(kMetricNames, raw);
}
std::optional<T::PassStage> passStageFromRaw(std::string_view raw) {
  return caseOf<T::PassStage>(kStageNames, raw);
}
std::optional<T::ForcedReason> forcedReasonFromRaw(std::string_view raw) {
  return caseOf<T::ForcedReason>(kForcedNames, raw);
}
std::optional<T::DropReason> dropReasonFromRaw(std::string_view raw) {
  return caseOf<T::DropReason>(kDropNames, raw);
}
std::optional<T::RecordDropReason> recordDropReasonFromRaw(std::string_view raw) {
  return caseOf<T::RecordDropReason>(kRecordDropNames, raw);
}
std::optional<T::UploadResult> uploadResultFromRaw(std::string_view raw) {
  return caseOf<T::UploadResult>(kUploadNames, raw);
}

void T::count(Metric metric, Dimensions dimensions, std::int64_t by) {
  // The key is copied into the map only when it is new: a pass counts the same keys each frame.
  const Key key{metric, std::move(dimensions)};
  {
    std::lock_guard lock(mutex_);
    if (auto it = counters_.find(key); it != counters_.end()) {
      it->second += by;
    } else {
      // The key is copied rather than moved because the log line below still reads its dimensions.
      counters_.emplace(key, by);
    }
  }
  lr.verbose([&] { return "Telemetry " + render(metric, key.second) + " +" + std::to_string(by); });
}

void T::record(Metric metric, double value, Dimensions dimensions) {
  const std::size_t index = bucketIndex(value);
  const Key key{metric, std::move(dimensions)};
  {
    std::lock_guard lock(mutex_);
    auto found = histograms_.find(key);
    if (found == histograms_.end()) found = histograms_.emplace(key, HistogramValues{}).first;
    // Held by reference so that the stored histogram changes, not a copy. Buckets, count and sum
    // change under one lock, so a reader finds the buckets adding up to the count.
    auto& histogram = found->second;
    ++histogram.buckets[index];
    ++histogram.count;
    histogram.sum += value;
  }
  lr.verbose([&] { return "Histogram " + render(metric, key.second) + " " + shortestText(value); });
}

// Looks up with find, so asking for an unknown key does not create an entry.
std::int64_t T::counter(Metric metric, const Dimensions& dimensions) const {
  std::lock_guard lock(mutex_);
  auto it = counters_.find(Key{metric, dimensions});
  return it == counters_.end() ? 0 : it->second;
}

std::optional<T::HistogramValues> T::histogram(Metric metric, const Dimensions& dimensions) const {
  std::lock_guard lock(mutex_);
  auto it = histograms_.find(Key{metric, dimensions});
  if (it == histograms_.end()) return std::nullopt;
  // Returns a copy made under the lock; later updates do not change what the caller holds.
  return it->second;
}

// The map iterates in key order, so dimensions b=2 and a=1 give the metric's name followed by
// "{a=1,b=2}". Without dimensions the braces are left out.
std::string T::render(Metric metric, const Dimensions& dimensions) {
  std::string text = rawValue(metric);
  if (dimensions.empty()) return text;
  text += '{';
  bool first = true;
  for (const auto& [key, value] : dimensions) {
    if (!first) text += ',';
    first = false;
    text += key;
    text += '=';
    text += value;
  }
  text += '}';
  return text;
}

// Buckets 1 to 140 cover seven decades at 20 each. A value of 5 has log10 of about 0.699, times 20
// is 13.98, floored to 13, plus 1 gives bucket 14; 1 falls in bucket 1, 10 in 21 and 100 in 41.
// Negative values share bucket 0 with the other values below 1, and infinity lands in 141.
std::size_t T::bucketIndex(double value) {
  // NaN needs its own test: it compares false with everything, so it would otherwise reach the
  // cast to an integer, which is undefined for NaN.
  if (std::isnan(value) || value < 1) return 0;
  if (value >= 10'000'000) return kBucketCount - 1;
  const double i = std::floor(std::log10(value) * 20) + 1;
  if (i < 2) return 1;
  // Just below 10,000,000, log10 can round up to exactly 7, which would give 141. The limit keeps
  // such a value out of the overflow bucket.
  if (i > 140) return 140;
  return static_cast<std::size_t>(i);
}

}  // namespace vernalo
