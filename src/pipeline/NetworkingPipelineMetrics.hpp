#pragma once
// In-memory counters of the request pipeline and its neighbours, fed by record operations from any
// thread and read as a grouped snapshot. Nothing here is persisted, sent or reset. The composition
// root makes the process's one and hands it to the stages, transports, request and session gates,
// lane refresher, uploads, client, crash reporter and facade that record or read it; an object
// made without one (tests) keeps a stand-in of its own, and a test reads the metrics it handed.
//
// Lock order: the metrics lock and the start times' lock are never held together.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/Json.hpp"
#include "platform/dispatch/Clock.hpp"

namespace vernalo {

// The pipeline stage named by `recordInterceptorExecution`.
enum class InterceptorType { auth, offline, batching, retry, metrics };

// "AuthInterceptor", "OfflineInterceptor", "BatchingInterceptor", "RetryInterceptor",
// "MetricsInterceptor".
const char* rawValue(InterceptorType type);
// The case name used in log lines: "auth", "offline", "batching", "retry", "metrics".
const char* caseName(InterceptorType type);
// Gives no case for any text but the five raw values.
std::optional<InterceptorType> interceptorTypeFromRaw(std::string_view raw);

// The start times of requests in flight, by request id, from which the metrics stages time each
// request to its answer or failure. Every metrics stage feeding one metrics object shares its
// table, so an answer is timed whichever of them sees it. An entry whose answer never echoes the id
// leaves the table once it is older than kLimit, well beyond a request's life with all its retries.
class StartTimes {
 public:
  using WallTime = platform::Clock::WallTime;
  static constexpr std::chrono::seconds kLimit{600};

  // Notes `requestId` as started at `time` (a later note of the same id replaces it), and now and
  // then sweeps the entries older than kLimit. Any thread.
  void note(const std::string& requestId, WallTime time);
  // The start time of `requestId`, which leaves the table; none when it was never noted, was
  // taken already or was swept. Any thread.
  std::optional<WallTime> take(const std::string& requestId);

 private:
  static constexpr std::chrono::seconds kSweepInterval{60};

  std::mutex lock_;
  std::unordered_map<std::string, WallTime> times_;
  std::optional<WallTime> lastSweep_;
};

class NetworkingPipelineMetrics {
 public:
  using Table = std::map<std::string, std::int64_t>;

  // Every counter of the pipeline, in declared order. JSON form: one key per field (the field's
  // name), tables as objects of numbers; decoding requires all 35 keys.
  struct Metrics {
    std::int64_t totalRequests = 0;
    std::int64_t authInterceptions = 0;
    std::int64_t offlineInterceptions = 0;
    std::int64_t batchingInterceptions = 0;
    std::int64_t retryInterceptions = 0;
    std::int64_t metricsInterceptions = 0;
    std::int64_t totalRequestDurationMs = 0;
    std::int64_t lastRequestDurationMs = 0;
    std::int64_t successRequests = 0;
    std::int64_t failedRequests = 0;
    Table requestsByPath;
    std::int64_t retriesTotal = 0;
    Table retriesByPath;
    std::int64_t http401Count = 0;
    std::int64_t http401AfterRefreshCount = 0;
    std::int64_t queuedOfflineCount = 0;
    std::int64_t queuedBatchingCount = 0;
    std::int64_t queuedCaptivePortalCount = 0;
    Table uploadTriggers;
    std::int64_t authRefreshAttempts = 0;
    std::int64_t authRefreshWaitersCoalesced = 0;
    std::int64_t requestGateMaxConcurrent = 0;
    std::int64_t requestGateInFlightApprox = 0;
    std::int64_t requestGateLastQueueLength = 0;
    std::int64_t requestGateMaxQueueLength = 0;
    std::int64_t requestGateTotalEnters = 0;
    std::int64_t requestGateTotalLeaves = 0;
    std::int64_t requestGateLastWaitMs = 0;
    std::int64_t requestGateTotalWaitMs = 0;
    Table requestGateQueueLengthHistogram;
    Table requestGateWaitMsHistogram;
    Table retryAttemptHistogram;
    Table authRefreshWaitersHistogram;
    Table droppedEventsByReason;
    Table droppedCrashReportsByReason;

    json::Json toJson() const;
    static json::Decoded<Metrics> fromJson(const json::Json& value);
    bool operator==(const Metrics&) const = default;
  };

  // Queue-length bucket: "0", "1", "2-3", "4-5", "6-10", ">10".
  static std::string queueLengthBucket(std::int64_t queueLength);
  // Wait bucket: "0", "1-10", "11-50", "51-100", "101-250", "251-500", "501-1000", ">1000".
  static std::string bucketizeWaitMs(std::int64_t waitedMs);

  // Record operations: each is one short critical section under the metrics lock. Log lines are
  // written after the lock is released, from the operation's own arguments, so a log sink may
  // read the metrics.
  void recordRequestPath(const std::string& path);
  void recordInterceptorExecution(InterceptorType type);
  void recordRequestTiming(std::int64_t durationMs, bool success);
  void recordHttp401(const std::optional<std::string>& path);
  void recordHttp401AfterRefresh(const std::optional<std::string>& path);
  void recordRetryAttempt(const std::optional<std::string>& path);
  void recordRetryScheduled(std::int64_t nextAttempt);
  void recordQueuedEvent(const std::string& reason, const std::string& path);
  void recordUploadTrigger(const std::string& trigger);
  void recordAuthRefreshWaitersCoalesced(std::int64_t count);
  void recordRequestGateConfigured(std::int64_t maxConcurrent);
  void recordRequestGateEnter(std::int64_t queueLength, std::int64_t waitedMs);
  void recordDroppedEvents(const std::string& reason, std::int64_t count,
                           const std::string& detail);
  // recordDroppedEvents as an event queue reports its drops (BatchEventStorage::Neighbours); the
  // metrics must outlive the store. Any thread.
  std::function<void(std::string_view reason, std::int64_t count, std::string_view detail)>
  eventQueueDrops();
  void recordDroppedCrashReports(const std::string& reason, std::int64_t count,
                                 const std::string& detail);

  // The three counters that their writers change directly.
  void countRequest();             // totalRequests += 1 (metrics stage)
  void countAuthRefreshAttempt();  // authRefreshAttempts += 1 (session gate)
  void countRequestGateLeave();    // totalLeaves += 1 and in-flight recomputed (request gate)

  // A consistent copy of every counter, taken under the lock.
  Metrics copy() const;

  // The grouped snapshot of the facade's getNetworkingPipelineMetrics(): the nine keys "requests",
  // "interceptors", "guardrails", "timings", "paths", "retriesByPath", "retryAttemptHistogram",
  // "uploadTriggers", "requestGate", in that order, built from one copy.
  json::Json snapshot() const;
  static json::Json snapshotOf(const Metrics& metrics);

  // The start times the metrics stages feeding these metrics time their requests from.
  StartTimes& startTimes() { return startTimes_; }

 private:
  // The counter a stage's executions add to.
  static std::int64_t Metrics::*counterOf(InterceptorType type);

  mutable std::mutex metricsLock_;
  Metrics metrics_;
  StartTimes startTimes_;
};

}  // namespace vernalo
