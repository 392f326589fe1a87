#pragma once
// The batching limits: fixed defaults when made, overwritten from the connectivity part of the
// remote settings each time the features are switched on. Readers on any thread read each field
// whole (atomics); a reader may see fields of two consecutive updates, as the limits are
// independent.
//
// The process's one is made by the composition root (VernaloSdk) and handed, by reference, to the
// start service that updates it, the event queue whose records' lifetime it sets and the uploads
// that read it at every batch; a test makes its own.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace vernalo {

inline constexpr double kDefaultMaxEventAge = 259200.0;  // seconds: three days
inline constexpr std::int64_t kDefaultMaxEventsPerBatch = 50;
inline constexpr std::int64_t kDefaultMaxBatchBytes = 32768;
inline constexpr double kDefaultMaxTimeInQueue =
    3600.0;  // seconds; also the upload timer's interval
inline constexpr std::int64_t kMinEventsPerBatch = 1;
inline constexpr std::int64_t kMinBatchBytes = 1024;
inline constexpr double kMinTimeInQueue = 60.0;

class BatchingConfiguration {
 public:
  // The connectivity limits as the remote settings carry them (all integers).
  struct ConnectivityLimits {
    std::int64_t maximumRequestAgeHours = 0;
    std::int64_t maximumRequestsPerBundle = 0;
    std::int64_t maximumBundleBytes = 0;
    std::int64_t maximumTimeMinutesInRequestQueue = 0;
  };

  double maxEventAge() const { return maxEventAge_.load(std::memory_order_relaxed); }
  std::int64_t maxEventsPerBatch() const {
    return maxEventsPerBatch_.load(std::memory_order_relaxed);
  }
  std::int64_t maxBatchBytes() const { return maxBatchBytes_.load(std::memory_order_relaxed); }
  double maxTimeInQueue() const { return maxTimeInQueue_.load(std::memory_order_relaxed); }
  bool jitterEnabled() const { return jitterEnabled_.load(std::memory_order_relaxed); }

  // Absent settings change nothing and log nothing. Otherwise each limit is taken on its own: a
  // value that is not positive is refused with a warning through `la` naming the setting, and that
  // limit keeps the value it has (the last good one, or the default), since a misconfigured server
  // must not make the queue drop the device's data at once (an age of zero expires every new
  // record on creation). A positive value gives age = hours × 3600, at least 1 event, at least 1024
  // bytes and at least 60 s; products that overflow saturate. `jitterEnabled` is left as it is.
  // Logs the limits in force afterwards at debug level. Any thread; updates are not meant to race
  // one another (the feature switching makes them one at a time).
  void updateFromConnectivitySettings(const std::optional<ConnectivityLimits>& settings);

  BatchingConfiguration() = default;
  BatchingConfiguration(const BatchingConfiguration&) = delete;
  BatchingConfiguration& operator=(const BatchingConfiguration&) = delete;

 private:
  static std::string describeUpdate(double age, std::int64_t perBatch, std::int64_t bytes,
                                    double inQueue);
  static void logUpdate(double age, std::int64_t perBatch, std::int64_t bytes, double inQueue);

  std::atomic<double> maxEventAge_{kDefaultMaxEventAge};
  std::atomic<std::int64_t> maxEventsPerBatch_{kDefaultMaxEventsPerBatch};
  std::atomic<std::int64_t> maxBatchBytes_{kDefaultMaxBatchBytes};
  std::atomic<double> maxTimeInQueue_{kDefaultMaxTimeInQueue};
  std::atomic<bool> jitterEnabled_{false};
};

}  // namespace vernalo
