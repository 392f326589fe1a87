/*
 * Collects the networking counters and tables in one Metrics value behind metricsLock_, and turns
 * them into JSON. The record and count methods change it under the lock, and those that log do so
 * after releasing it. snapshot() copies the whole value under the lock and builds its grouped
 * report from the copy, while toJson and fromJson handle the flat form field by field. StartTimes
 * stands apart with its own lock: it pairs a request id with its start time until the time is
 * taken or swept.
 */
#include "pipeline/NetworkingPipelineMetrics.hpp"

#include <array>

#include "core/log/SdkLogger.hpp"

namespace vernalo {

namespace {

// Indexed by the numeric value of InterceptorType, so the entries must stay in the order of the
// enumerators. interceptorTypeFromRaw turns an index back into the type.
constexpr std::array<const char*, 5> kRawValues = {"AuthInterceptor", "OfflineInterceptor",
                                                   "BatchingInterceptor", "RetryInterceptor",
                                                   "MetricsInterceptor"};
// Same index as kRawValues; a new interceptor type needs an entry in both tables.
constexpr std::array<const char*, 5> kCaseNames = {"auth", "offline", "batching", "retry",
                                                   "metrics"};

using Metrics = NetworkingPipelineMetrics::Metrics;
using Table = NetworkingPipelineMetrics::Table;

// A table entry that does not exist yet counts as 0 before it is added to.
void add(Table& table, const std::string& key, std::int64_t amount) { table[key] += amount; }

// Every counter and table is written, and required when read, in this order.
constexpr auto kFields = json::fields(
    json::required("totalRequests", &Metrics::totalRequests),
    json::required("authInterceptions", &Metrics::authInterceptions),
    json::required("offlineInterceptions", &Metrics::offlineInterceptions),
    json::required("batchingInterceptions", &Metrics::batchingInterceptions),
    json::required("retryInterceptions", &Metrics::retryInterceptions),
    json::required("metricsInterceptions", &Metrics::metricsInterceptions),
    json::required("totalRequestDurationMs", &Metrics::totalRequestDurationMs),
    json::required("lastRequestDurationMs", &Metrics::lastRequestDurationMs),
    json::required("successRequests", &Metrics::successRequests),
    json::required("failedRequests", &Metrics::failedRequests),
    json::required("requestsByPath", &Metrics::requestsByPath),
    json::required("retriesTotal", &Metrics::retriesTotal),
    json::required("retriesByPath", &Metrics::retriesByPath),
    json::required("http401Count", &Metrics::http401Count),
    json::required("http401AfterRefreshCount", &Metrics::http401AfterRefreshCount),
    json::required("queuedOfflineCount", &Metrics::queuedOfflineCount),
    json::required("queuedBatchingCount", &Metrics::queuedBatchingCount),
    json::required("queuedCaptivePortalCount", &Metrics::queuedCaptivePortalCount),
    json::required("uploadTriggers", &Metrics::uploadTriggers),
    json::required("authRefreshAttempts", &Metrics::authRefreshAttempts),
    json::required("authRefreshWaitersCoalesced", &Metrics::authRefreshWaitersCoalesced),
    json::required("requestGateMaxConcurrent", &Metrics::requestGateMaxConcurrent),
    json::required("requestGateInFlightApprox", &Metrics::requestGateInFlightApprox),
    json::required("requestGateLastQueueLength", &Metrics::requestGateLastQueueLength),
    json::required("requestGateMaxQueueLength", &Metrics::requestGateMaxQueueLength),
    json::required("requestGateTotalEnters", &Metrics::requestGateTotalEnters),
    json::required("requestGateTotalLeaves", &Metrics::requestGateTotalLeaves),
    json::required("requestGateLastWaitMs", &Metrics::requestGateLastWaitMs),
    json::required("requestGateTotalWaitMs", &Metrics::requestGateTotalWaitMs),
    json::required("requestGateQueueLengthHistogram", &Metrics::requestGateQueueLengthHistogram),
    json::required("requestGateWaitMsHistogram", &Metrics::requestGateWaitMsHistogram),
    json::required("retryAttemptHistogram", &Metrics::retryAttemptHistogram),
    json::required("authRefreshWaitersHistogram", &Metrics::authRefreshWaitersHistogram),
    json::required("droppedEventsByReason", &Metrics::droppedEventsByReason),
    json::required("droppedCrashReportsByReason", &Metrics::droppedCrashReportsByReason));

// An empty path counts as none, so the callers that check this never create a table entry under an
// empty key.
bool hasPath(const std::optional<std::string>& path) { return path && !path->empty(); }

// Subtracts the earlier time from the later one, so the result is never negative whichever way
// round they come.
platform::Clock::Duration distance(StartTimes::WallTime a, StartTimes::WallTime b) {
  return a > b ? a - b : b - a;
}

}  // namespace

void StartTimes::note(const std::string& requestId, WallTime time) {
  std::lock_guard lock(lock_);
  // Noting an id again replaces its start time, so a later take() measures from the latest note.
  times_[requestId] = time;
  // An answer that never echoes its id leaves its entry behind; sweep those now and then. The
  // distance is measured both ways, so a wall clock set back neither stops the sweeps nor keeps
  // entries stamped before it for ever.
  if (lastSweep_ && distance(time, *lastSweep_) < kSweepInterval) return;
  lastSweep_ = time;
  // Entries go only when a sweep runs, so an unanswered id can outlive kLimit until the next note
  // that triggers one.
  std::erase_if(times_, [&](const auto& entry) { return distance(time, entry.second) > kLimit; });
}

// Hands out a start time once: the entry is removed, so a second take of the same id gives
// nullopt, as does an id never noted or already swept.
std::optional<StartTimes::WallTime> StartTimes::take(const std::string& requestId) {
  std::lock_guard lock(lock_);
  auto it = times_.find(requestId);
  if (it == times_.end()) return std::nullopt;
  const WallTime start = it->second;
  times_.erase(it);
  return start;
}

// The index is not checked, so `type` must be one of the declared enumerators.
const char* rawValue(InterceptorType type) { return kRawValues[static_cast<std::size_t>(type)]; }

const char* caseName(InterceptorType type) { return kCaseNames[static_cast<std::size_t>(type)]; }

// Matches the whole text exactly, letter case included: "RetryInterceptor" gives index 3, "retry"
// gives nullopt.
std::optional<InterceptorType> interceptorTypeFromRaw(std::string_view raw) {
  for (std::size_t i = 0; i < kRawValues.size(); ++i) {
    if (raw == kRawValues[i]) return static_cast<InterceptorType>(i);
  }
  return std::nullopt;
}

// The flat form that fromJson can read back. snapshotOf's report cannot serve for that: it gives
// averages in place of the total duration and total wait.
json::Json Metrics::toJson() const { return kFields.write(*this); }

json::Decoded<Metrics> Metrics::fromJson(const json::Json& value) { return kFields.read(value); }

// The tests go upwards, so each one only needs its upper bound: 3 gives "2-3", 4 gives "4-5" and
// 11 gives ">10". The labels are the histogram's keys, so a changed label starts a new entry
// beside the old one.
std::string NetworkingPipelineMetrics::queueLengthBucket(std::int64_t queueLength) {
  if (queueLength <= 0) return "0";
  if (queueLength == 1) return "1";
  if (queueLength <= 3) return "2-3";
  if (queueLength <= 5) return "4-5";
  if (queueLength <= 10) return "6-10";
  return ">10";
}

// Upper bounds belong to their bucket: 10 gives "1-10", 11 gives "11-50", 1000 gives "501-1000"
// and 1001 gives ">1000". A negative wait falls in "0", in line with the clamping in
// recordRequestGateEnter.
std::string NetworkingPipelineMetrics::bucketizeWaitMs(std::int64_t waitedMs) {
  if (waitedMs <= 0) return "0";
  if (waitedMs <= 10) return "1-10";
  if (waitedMs <= 50) return "11-50";
  if (waitedMs <= 100) return "51-100";
  if (waitedMs <= 250) return "101-250";
  if (waitedMs <= 500) return "251-500";
  if (waitedMs <= 1000) return "501-1000";
  return ">1000";
}

void NetworkingPipelineMetrics::recordRequestPath(const std::string& path) {
  std::lock_guard lock(metricsLock_);
  add(metrics_.requestsByPath, path, 1);
}

void NetworkingPipelineMetrics::recordInterceptorExecution(InterceptorType type) {
  {
    std::lock_guard lock(metricsLock_);
    // counterOf gives a pointer to the member, so a single increment under the lock serves every
    // interceptor type.
    ++(metrics_.*counterOf(type));
  }
  // Outside the block above, so other recorders don't wait for the log call.
  ln.verbose([&] { return std::string("Interceptor executed: ") + caseName(type); });
}

std::int64_t NetworkingPipelineMetrics::Metrics::*NetworkingPipelineMetrics::counterOf(
    InterceptorType type) {
  // There is no default label, so compilers can warn when a new enumerator is not handled.
  switch (type) {
    case InterceptorType::auth:
      return &Metrics::authInterceptions;
    case InterceptorType::offline:
      return &Metrics::offlineInterceptions;
    case InterceptorType::batching:
      return &Metrics::batchingInterceptions;
    case InterceptorType::retry:
      return &Metrics::retryInterceptions;
    case InterceptorType::metrics:
      return &Metrics::metricsInterceptions;
  }
  // Reached only by a value outside the enumerators, which is counted as a metrics interception.
  return &Metrics::metricsInterceptions;
}

void NetworkingPipelineMetrics::recordRequestTiming(std::int64_t durationMs, bool success) {
  std::lock_guard lock(metricsLock_);
  // A negative duration, as a clock set back can produce, counts as 0 so the total never shrinks.
  // The request still counts towards the average: 120 and then -5 give a total of 120 over 2
  // requests, so 60.
  const std::int64_t d = durationMs < 0 ? 0 : durationMs;
  metrics_.lastRequestDurationMs = d;
  metrics_.totalRequestDurationMs += d;
  if (success) {
    ++metrics_.successRequests;
  } else {
    ++metrics_.failedRequests;
  }
}

void NetworkingPipelineMetrics::recordHttp401(const std::optional<std::string>& path) {
  std::lock_guard lock(metricsLock_);
  ++metrics_.http401Count;
  // Makes the path show up in the table with 0 if it is new, and leaves an existing count alone,
  // so a 401 does not count as another request.
  if (hasPath(path)) metrics_.requestsByPath.try_emplace(*path, 0);
}

void NetworkingPipelineMetrics::recordHttp401AfterRefresh(const std::optional<std::string>& path) {
  {
    std::lock_guard lock(metricsLock_);
    // Raises only this counter, not http401Count, which belongs to recordHttp401. The path goes to
    // the log and into no table.
    ++metrics_.http401AfterRefreshCount;
  }
  ln.warning(
      [&] { return "401 received even after refresh; path=" + (path ? *path : std::string("-")); });
}

void NetworkingPipelineMetrics::recordRetryAttempt(const std::optional<std::string>& path) {
  std::lock_guard lock(metricsLock_);
  ++metrics_.retriesTotal;
  // The total above rises even without a path, so it can exceed the sum of retriesByPath.
  if (hasPath(path)) add(metrics_.retriesByPath, *path, 1);
}

void NetworkingPipelineMetrics::recordRetryScheduled(std::int64_t nextAttempt) {
  // Only attempts from 2 upwards enter the histogram, keyed by their number as text: 3 adds one to
  // entry "3". retriesTotal is not touched here; recordRetryAttempt raises it.
  if (nextAttempt < 2) return;
  std::lock_guard lock(metricsLock_);
  add(metrics_.retryAttemptHistogram, std::to_string(nextAttempt), 1);
}

void NetworkingPipelineMetrics::recordQueuedEvent(const std::string& reason,
                                                  const std::string& path) {
  std::lock_guard lock(metricsLock_);
  // The reason must match exactly. An unknown one raises none of the three counters, but its path
  // is still counted below.
  if (reason == "offline") {
    ++metrics_.queuedOfflineCount;
  } else if (reason == "batching") {
    ++metrics_.queuedBatchingCount;
  } else if (reason == "captive-portal") {
    ++metrics_.queuedCaptivePortalCount;
  }
  add(metrics_.requestsByPath, path, 1);
}

void NetworkingPipelineMetrics::recordUploadTrigger(const std::string& trigger) {
  std::lock_guard lock(metricsLock_);
  add(metrics_.uploadTriggers, trigger, 1);
}

void NetworkingPipelineMetrics::recordAuthRefreshWaitersCoalesced(std::int64_t count) {
  if (count <= 0) return;
  {
    std::lock_guard lock(metricsLock_);
    // The counter sums waiters while the histogram counts calls by size: a refresh with 3 waiters
    // adds 3 here and 1 to entry "3".
    metrics_.authRefreshWaitersCoalesced += count;
    add(metrics_.authRefreshWaitersHistogram, std::to_string(count), 1);
  }
  ln.verbose([&] { return "Auth refresh coalesced waiters: " + std::to_string(count); });
}

void NetworkingPipelineMetrics::recordRequestGateConfigured(std::int64_t maxConcurrent) {
  {
    std::lock_guard lock(metricsLock_);
    // The stored limit is never negative, while the log line below shows the value as it was
    // passed.
    metrics_.requestGateMaxConcurrent = maxConcurrent < 0 ? 0 : maxConcurrent;
  }
  ln.info(
      [&] { return "Request gate configured: maxConcurrent=" + std::to_string(maxConcurrent); });
}

void NetworkingPipelineMetrics::recordRequestGateEnter(std::int64_t queueLength,
                                                       std::int64_t waitedMs) {
  std::lock_guard lock(metricsLock_);
  Metrics& m = metrics_;
  ++m.requestGateTotalEnters;
  // Derived from the two totals instead of being counted separately: 5 enters and 3 leaves give 2.
  // More leaves than enters show as 0.
  const std::int64_t inFlight = m.requestGateTotalEnters - m.requestGateTotalLeaves;
  m.requestGateInFlightApprox = inFlight < 1 ? 0 : inFlight;
  m.requestGateLastQueueLength = queueLength < 0 ? 0 : queueLength;
  // Compares the clamped length, so the maximum starts from 0 and only ever rises.
  if (m.requestGateLastQueueLength > m.requestGateMaxQueueLength) {
    m.requestGateMaxQueueLength = m.requestGateLastQueueLength;
  }
  const std::int64_t w = waitedMs < 0 ? 0 : waitedMs;
  m.requestGateLastWaitMs = w;
  m.requestGateTotalWaitMs += w;
  // The bucket functions get the raw values, since they already put anything below 1 in "0".
  add(m.requestGateQueueLengthHistogram, queueLengthBucket(queueLength), 1);
  add(m.requestGateWaitMsHistogram, bucketizeWaitMs(waitedMs), 1);
}

void NetworkingPipelineMetrics::recordDroppedEvents(const std::string& reason, std::int64_t count,
                                                    const std::string& detail) {
  // Nothing dropped means no table entry with 0 and no log line.
  if (count <= 0) return;
  {
    std::lock_guard lock(metricsLock_);
    add(metrics_.droppedEventsByReason, reason, count);
  }
  ln.info([&] {
    // `detail` reaches only the log, and is appended without a separator, so the caller must
    // include any leading space or punctuation.
    return "Dropped " + std::to_string(count) + " queued events (" + reason + ")" + detail;
  });
}

void NetworkingPipelineMetrics::recordDroppedCrashReports(const std::string& reason,
                                                          std::int64_t count,
                                                          const std::string& detail) {
  // Same rule as for dropped events, but with a separate table and a log line at error level
  // instead of info.
  if (count <= 0) return;
  {
    std::lock_guard lock(metricsLock_);
    add(metrics_.droppedCrashReportsByReason, reason, count);
  }
  lc.error([&] {
    return "Dropped " + std::to_string(count) + " stored crash report(s) (" + reason + ")" + detail;
  });
}

void NetworkingPipelineMetrics::countRequest() {
  std::lock_guard lock(metricsLock_);
  ++metrics_.totalRequests;
}

void NetworkingPipelineMetrics::countAuthRefreshAttempt() {
  std::lock_guard lock(metricsLock_);
  ++metrics_.authRefreshAttempts;
}

void NetworkingPipelineMetrics::countRequestGateLeave() {
  std::lock_guard lock(metricsLock_);
  ++metrics_.requestGateTotalLeaves;
  // Recomputed from the totals as in recordRequestGateEnter, so both methods agree on the number
  // whichever ran last.
  const std::int64_t inFlight = metrics_.requestGateTotalEnters - metrics_.requestGateTotalLeaves;
  metrics_.requestGateInFlightApprox = inFlight < 0 ? 0 : inFlight;
}

// Copies everything under one lock, so the numbers in a copy belong to the same moment, for
// example the total wait and the number of enters it is divided by.
Metrics NetworkingPipelineMetrics::copy() const {
  std::lock_guard lock(metricsLock_);
  return metrics_;
}

// The lock is already released when the JSON is built, so a large report doesn't hold up
// recording.
json::Json NetworkingPipelineMetrics::snapshot() const { return snapshotOf(copy()); }

json::Json NetworkingPipelineMetrics::snapshotOf(const Metrics& m) {
  // Averages over the requests that were timed, not over totalRequests, which countRequest raises
  // on its own. The division drops the fraction: 250 ms over 3 requests gives 83, and no timed
  // request gives 0.
  const std::int64_t timed = m.successRequests + m.failedRequests;
  const std::int64_t avgRequestDurationMs = timed < 1 ? 0 : m.totalRequestDurationMs / timed;
  // Includes admissions that did not have to wait: waits of 0, 0 and 90 ms give 30.
  const std::int64_t avgWaitMs =
      m.requestGateTotalEnters < 1 ? 0 : m.requestGateTotalWaitMs / m.requestGateTotalEnters;

  json::Json out = json::Json::object();
  out["requests"] = {{"totalRequests", m.totalRequests}};
  out["interceptors"] = {{"authInterceptions", m.authInterceptions},
                         {"offlineInterceptions", m.offlineInterceptions},
                         {"batchingInterceptions", m.batchingInterceptions},
                         {"retryInterceptions", m.retryInterceptions},
                         {"metricsInterceptions", m.metricsInterceptions}};
  json::Json guardrails = json::Json::object();
  guardrails["http401Count"] = m.http401Count;
  guardrails["http401AfterRefreshCount"] = m.http401AfterRefreshCount;
  guardrails["queuedOfflineCount"] = m.queuedOfflineCount;
  guardrails["queuedBatchingCount"] = m.queuedBatchingCount;
  guardrails["queuedCaptivePortalCount"] = m.queuedCaptivePortalCount;
  guardrails["retriesTotal"] = m.retriesTotal;
  guardrails["authRefreshAttempts"] = m.authRefreshAttempts;
  guardrails["authRefreshWaitersCoalesced"] = m.authRefreshWaitersCoalesced;
  guardrails["authRefreshWaitersHistogram"] = json::encodeValue(m.authRefreshWaitersHistogram);
  guardrails["droppedEventsByReason"] = json::encodeValue(m.droppedEventsByReason);
  guardrails["droppedCrashReportsByReason"] = json::encodeValue(m.droppedCrashReportsByReason);
  out["guardrails"] = std::move(guardrails);
  out["timings"] = {{"successRequests", m.successRequests},
                    {"failedRequests", m.failedRequests},
                    {"lastRequestDurationMs", m.lastRequestDurationMs},
                    {"avgRequestDurationMs", avgRequestDurationMs}};
  // Some keys here differ from the flat form: requestsByPath becomes "paths", and the gate's
  // entries lose their "requestGate" prefix because they sit under that key.
  out["paths"] = json::encodeValue(m.requestsByPath);
  out["retriesByPath"] = json::encodeValue(m.retriesByPath);
  out["retryAttemptHistogram"] = json::encodeValue(m.retryAttemptHistogram);
  out["uploadTriggers"] = json::encodeValue(m.uploadTriggers);
  json::Json gate = json::Json::object();
  gate["maxConcurrent"] = m.requestGateMaxConcurrent;
  gate["inFlightApprox"] = m.requestGateInFlightApprox;
  gate["lastQueueLength"] = m.requestGateLastQueueLength;
  gate["maxQueueLength"] = m.requestGateMaxQueueLength;
  gate["totalEnters"] = m.requestGateTotalEnters;
  gate["totalLeaves"] = m.requestGateTotalLeaves;
  gate["lastWaitMs"] = m.requestGateLastWaitMs;
  gate["avgWaitMs"] = avgWaitMs;
  gate["queueLengthHistogram"] = json::encodeValue(m.requestGateQueueLengthHistogram);
  gate["waitMsHistogram"] = json::encodeValue(m.requestGateWaitMsHistogram);
  out["requestGate"] = std::move(gate);
  return out;
}

std::function<void(std::string_view, std::int64_t, std::string_view)>
NetworkingPipelineMetrics::eventQueueDrops() {
  // Captures this object by plain pointer, so the metrics must outlive the returned function. The
  // views are copied into strings before they are passed on.
  return [this](std::string_view reason, std::int64_t count, std::string_view detail) {
    recordDroppedEvents(std::string(reason), count, std::string(detail));
  };
}

}  // namespace vernalo
