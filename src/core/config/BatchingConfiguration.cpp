/*
 * Takes the server's four connectivity numbers, converts hours and minutes to seconds, and puts
 * the results in force as batching limits. An update works on local copies of the present limits,
 * replaces those whose new value is accepted, then stores all four and logs the same locals. A
 * refused setting therefore flows through unchanged.
 */
#include "core/config/BatchingConfiguration.hpp"

#include "core/log/SdkLogger.hpp"
#include "platform/foundation/DecimalText.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace vernalo {
namespace {

// The product, or the nearest end of the 64-bit range when it does not fit: the minimum when the
// signs differ, else the maximum. Signed overflow would otherwise be undefined behaviour.
std::int64_t saturatingMultiply(std::int64_t value, std::int64_t factor) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product)) {
    return (value < 0) != (factor < 0) ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
  }
  return product;
}

std::string seconds(double value) { return platform::fixedDecimal(value, 1); }

// Whether a connectivity value may become a limit: only a positive one. A refusal is logged with
// the setting's name and the number the server sent (a setting, not personal data).
bool accepted(const char* name, std::int64_t value) {
  if (value > 0) return true;
  // The lambda may capture by reference because the logger runs it, if at all, before this call
  // returns.
  la.warning([&] {
    return std::string("[Settings] connectivity setting ") + name +
           " refused: " + std::to_string(value) +
           " is not positive; the limit keeps its last good value";
  });
  return false;
}

}  // namespace

void BatchingConfiguration::updateFromConnectivitySettings(
    const std::optional<ConnectivityLimits>& settings) {
  if (!settings) return;
  // Loaded here and stored again below even when refused, so an overlapping update could be undone
  // by these older copies.
  double age = maxEventAge();
  std::int64_t perBatch = maxEventsPerBatch();
  std::int64_t bytes = maxBatchBytes();
  double inQueue = maxTimeInQueue();
  if (accepted("maximumRequestAgeHours", settings->maximumRequestAgeHours)) {
    // 24 hours become 86400.0 s.
    age = static_cast<double>(saturatingMultiply(settings->maximumRequestAgeHours, 3600));
  }
  if (accepted("maximumRequestsPerBundle", settings->maximumRequestsPerBundle)) {
    perBatch = std::max(settings->maximumRequestsPerBundle, kMinEventsPerBatch);
  }
  if (accepted("maximumBundleBytes", settings->maximumBundleBytes)) {
    // A positive value under the floor is raised, not refused: 500 becomes 1024.
    bytes = std::max(settings->maximumBundleBytes, kMinBatchBytes);
  }
  if (accepted("maximumTimeMinutesInRequestQueue", settings->maximumTimeMinutesInRequestQueue)) {
    // The smallest accepted value, 1 minute, lands exactly on the 60 s floor.
    inQueue = std::max(
        static_cast<double>(saturatingMultiply(settings->maximumTimeMinutesInRequestQueue, 60)),
        kMinTimeInQueue);
  }
  maxEventAge_.store(age, std::memory_order_relaxed);
  maxEventsPerBatch_.store(perBatch, std::memory_order_relaxed);
  maxBatchBytes_.store(bytes, std::memory_order_relaxed);
  maxTimeInQueue_.store(inQueue, std::memory_order_relaxed);
  logUpdate(age, perBatch, bytes, inQueue);
}

std::string BatchingConfiguration::describeUpdate(double age, std::int64_t perBatch,
                                                  std::int64_t bytes, double inQueue) {
  return "Updated batching configuration from start response:\n- Max Event Age: " + seconds(age) +
         "s\n- Max Events Per Batch: " + std::to_string(perBatch) +
         "\n- Max Batch Bytes: " + std::to_string(bytes) +
         "\n- Max Time In Queue: " + seconds(inQueue) + "s";
}

}  // namespace vernalo

namespace vernalo {
void BatchingConfiguration::logUpdate(double age, std::int64_t perBatch, std::int64_t bytes,
                                      double inQueue) {
  // Runs inside the logger's level test, so the text is not built while `la` is above debug.
  la.debug([&] { return describeUpdate(age, perBatch, bytes, inQueue); });
}
}  // namespace vernalo
