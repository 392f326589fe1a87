#pragma once
// In-memory counters and log-scale histograms of the screen-recording pipeline, keyed by a metric
// and a map of dimension strings, with the closed vocabularies used as metric names and dimension
// values across screen recording.
//
// Values only grow; nothing resets them. They are seen through the lines each update writes to the
// recording logger at level 0 ("Telemetry <key> +<n>", "Histogram <key> <value>"), built only at
// that level; the read-outs below serve tests and diagnostics.
//
// Threads: any. One lock guards both maps and is held only for the map update; bucket indices are
// computed before it and log lines written after it.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vernalo {

class VernaloScreenRecordingTelemetry {
 public:
  enum class Metric {
    framesCaptured,
    framesDropped,
    framesSkippedDedup,
    passDurationMs,
    encodeBytes,
    keyframeForced,
    maskFailClosed,
    piiMatch,
    clockClamped,
    degraded,
    modeMismatch,
    wireframeNodeCount,
    wireframeNodesCulled,
    wireframeDiffOps,
    sessionGate,
    firstConfigMs,
    frustration,
    recordsDropped,
    uploadBatchTotal,
    uploadAttempts
  };
  enum class PassStage {
    acquire,
    maskWalk,
    pixelcopy,
    downscale,
    piiScan,
    composite,
    encode,
    build,
    diff
  };
  enum class ForcedReason {
    keyboard,
    orientation,
    newScreen,
    foreground,
    resize,
    keyframeInterval,
    diffFailed
  };
  enum class DropReason {
    inFlight,
    gate,
    timeBank,
    transition,
    unstable,
    windowInvisible,
    acquireFailed,
    allocFailed,
    captureException,
    unreadable,
    writeFailed,
    noSession
  };
  // looserPrivacy: made under privacy looser than the collection service later asked for.
  enum class RecordDropReason {
    ageCap,
    countCap,
    byteCap,
    terminal,
    unreadable,
    writeFailed,
    looserPrivacy
  };
  enum class UploadResult { sent, requeued, split, terminal, deferred, abandoned };

  static constexpr std::array kAllPassStages{
      PassStage::acquire,   PassStage::maskWalk, PassStage::pixelcopy,
      PassStage::downscale, PassStage::piiScan,  PassStage::composite,
      PassStage::encode,    PassStage::build,    PassStage::diff};

  // Dimension name to value; ordered, so the order the pairs were written in plays no part.
  using Dimensions = std::map<std::string, std::string, std::less<>>;

  static constexpr std::size_t kBucketCount = 142;

  struct HistogramValues {
    std::array<std::int64_t, kBucketCount> buckets{};
    std::int64_t count = 0;
    double sum = 0;
  };

  VernaloScreenRecordingTelemetry() = default;
  VernaloScreenRecordingTelemetry(const VernaloScreenRecordingTelemetry&) = delete;
  VernaloScreenRecordingTelemetry& operator=(const VernaloScreenRecordingTelemetry&) = delete;

  // Adds `by` to the counter of (metric, dimensions). The dimensions are taken by value: a caller
  // building them for the call hands them over without a copy.
  void count(Metric metric, Dimensions dimensions = {}, std::int64_t by = 1);
  // Adds one value to the histogram of (metric, dimensions).
  void record(Metric metric, double value, Dimensions dimensions = {});

  // The counter of a key; 0 when never counted.
  std::int64_t counter(Metric metric, const Dimensions& dimensions = {}) const;
  // The histogram of a key; none when nothing was recorded under it.
  std::optional<HistogramValues> histogram(Metric metric, const Dimensions& dimensions = {}) const;

  // "<metric raw value>" or "<raw value>{k=v,…}" with the pairs sorted by key, unquoted.
  static std::string render(Metric metric, const Dimensions& dimensions);
  // 0 below 1 and for NaN; 141 from 10,000,000 up; otherwise floor(log10(x) × 20) + 1 kept in
  // 1…140 (20 buckets a decade).
  static std::size_t bucketIndex(double value);

 private:
  using Key = std::pair<Metric, Dimensions>;

  mutable std::mutex mutex_;
  std::map<Key, std::int64_t, std::less<>> counters_;
  std::map<Key, HistogramValues, std::less<>> histograms_;
};

// The shortest text that reads back as the same double, with ".0" on a whole number (log lines).
std::string shortestText(double value);

const char* rawValue(VernaloScreenRecordingTelemetry::Metric metric);
const char* rawValue(VernaloScreenRecordingTelemetry::PassStage stage);
const char* rawValue(VernaloScreenRecordingTelemetry::ForcedReason reason);
const char* rawValue(VernaloScreenRecordingTelemetry::DropReason reason);
const char* rawValue(VernaloScreenRecordingTelemetry::RecordDropReason reason);
const char* rawValue(VernaloScreenRecordingTelemetry::UploadResult result);

// The case whose raw value is `raw`, else none; one per vocabulary.
std::optional<VernaloScreenRecordingTelemetry::Metric> telemetryMetricFromRaw(std::string_view raw);
std::optional<VernaloScreenRecordingTelemetry::PassStage> passStageFromRaw(std::string_view raw);
std::optional<VernaloScreenRecordingTelemetry::ForcedReason> forcedReasonFromRaw(
    std::string_view raw);
std::optional<VernaloScreenRecordingTelemetry::DropReason> dropReasonFromRaw(std::string_view raw);
std::optional<VernaloScreenRecordingTelemetry::RecordDropReason> recordDropReasonFromRaw(
    std::string_view raw);
std::optional<VernaloScreenRecordingTelemetry::UploadResult> uploadResultFromRaw(
    std::string_view raw);

}  // namespace vernalo
