/*
 * Records values in the pipeline's metrics and reads them back in two forms: copy() gives the
 * typed counters, snapshot() the grouped JSON with its averages. Tests that count make their own
 * metrics object, so they start from zero and do not affect one another. They pin down how
 * negative input is clamped, which records are ignored, where buckets begin and how averages
 * round. One test reads the metrics from inside a log sink, for which it swaps the process's sink
 * and log levels and puts them back.
 */
#include "pipeline/NetworkingPipelineMetrics.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "core/log/SdkLogger.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo {
namespace {

// Keys come out in the order items() yields them, so a comparison with a fixed list checks the
// order of the groups as well as their names.
std::vector<std::string> keysOf(const json::Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(NetworkingPipelineMetrics, FreshSnapshotHasNineGroupsAllZero) {
  NetworkingPipelineMetrics metrics;
  const json::Json snapshot = metrics.snapshot();
  EXPECT_EQ(keysOf(snapshot),
            (std::vector<std::string>{"requests", "interceptors", "guardrails", "timings", "paths",
                                      "retriesByPath", "retryAttemptHistogram", "uploadTriggers",
                                      "requestGate"}));
  // With nothing recorded both averages are expected to be 0, so the code that divides has to
  // handle a count of zero.
  EXPECT_EQ(snapshot["timings"]["avgRequestDurationMs"], 0);
  EXPECT_EQ(snapshot["requestGate"]["avgWaitMs"], 0);
  EXPECT_TRUE(snapshot["paths"].empty());
  EXPECT_EQ(keysOf(snapshot["guardrails"]).size(), 11u);
  EXPECT_EQ(keysOf(snapshot["requestGate"]).size(), 10u);
  EXPECT_EQ(metrics.copy(), NetworkingPipelineMetrics::Metrics{});
}

TEST(NetworkingPipelineMetrics, BucketTables) {
  struct Case {
    std::int64_t value;
    const char* queue;
    const char* wait;
  };
  // Both ends of each closed bucket are listed, so an edge moved by one fails: a wait of 10 is
  // still "1-10" and 11 opens "11-50". A negative value shares the "0" bucket in both columns.
  const Case cases[] = {{-3, "0", "0"},
                        {0, "0", "0"},
                        {1, "1", "1-10"},
                        {2, "2-3", "1-10"},
                        {3, "2-3", "1-10"},
                        {4, "4-5", "1-10"},
                        {5, "4-5", "1-10"},
                        {6, "6-10", "1-10"},
                        {10, "6-10", "1-10"},
                        {11, ">10", "11-50"},
                        {50, ">10", "11-50"},
                        {51, ">10", "51-100"},
                        {100, ">10", "51-100"},
                        {101, ">10", "101-250"},
                        {250, ">10", "101-250"},
                        {251, ">10", "251-500"},
                        {500, ">10", "251-500"},
                        {501, ">10", "501-1000"},
                        {1000, ">10", "501-1000"},
                        {1001, ">10", ">1000"}};
  for (const Case& c : cases) {
    EXPECT_EQ(NetworkingPipelineMetrics::queueLengthBucket(c.value), c.queue) << c.value;
    EXPECT_EQ(NetworkingPipelineMetrics::bucketizeWaitMs(c.value), c.wait) << c.value;
  }
}

TEST(NetworkingPipelineMetrics, GateEntriesClampAndAverageByIntegerDivision) {
  NetworkingPipelineMetrics metrics;
  // The arguments are queue length, then wait. Both negatives are stored as 0 and counted in the
  // "0" buckets, so the entry itself is not lost.
  metrics.recordRequestGateEnter(-3, -5);
  auto m = metrics.copy();
  EXPECT_EQ(m.requestGateLastQueueLength, 0);
  EXPECT_EQ(m.requestGateLastWaitMs, 0);
  EXPECT_EQ(m.requestGateTotalWaitMs, 0);
  EXPECT_EQ(m.requestGateQueueLengthHistogram.at("0"), 1);
  EXPECT_EQ(m.requestGateWaitMsHistogram.at("0"), 1);
  // The first entry leaves 1 - 0 = 1 in flight, and "below 1" clamps to 0 only below 1.
  EXPECT_EQ(m.requestGateInFlightApprox, 1);

  metrics.recordRequestGateEnter(11, 1001);
  metrics.recordRequestGateEnter(10, 1000);
  m = metrics.copy();
  EXPECT_EQ(m.requestGateQueueLengthHistogram.at(">10"), 1);
  EXPECT_EQ(m.requestGateQueueLengthHistogram.at("6-10"), 1);
  EXPECT_EQ(m.requestGateWaitMsHistogram.at(">1000"), 1);
  EXPECT_EQ(m.requestGateWaitMsHistogram.at("501-1000"), 1);
  EXPECT_EQ(m.requestGateMaxQueueLength, 11);
  // (0 + 1001 + 1000) / 3 = 667 (integer division).
  EXPECT_EQ(metrics.snapshot()["requestGate"]["avgWaitMs"], 667);

  // Three entries against five leaves would give -2; the in-flight figure stops at 0 while the
  // total still counts all five leaves.
  for (int i = 0; i < 5; ++i) metrics.countRequestGateLeave();
  EXPECT_EQ(metrics.copy().requestGateInFlightApprox, 0);
  EXPECT_EQ(metrics.copy().requestGateTotalLeaves, 5);
}

TEST(NetworkingPipelineMetrics, TimingsAverageTruncates) {
  NetworkingPipelineMetrics metrics;
  metrics.recordRequestTiming(10, true);
  metrics.recordRequestTiming(20, true);
  metrics.recordRequestTiming(31, false);
  const json::Json timings = metrics.snapshot()["timings"];
  // (10 + 20 + 31) / 3 = 20.33, reported as 20. The failed request's 31 ms is part of the average
  // too.
  EXPECT_EQ(timings["avgRequestDurationMs"], 20);
  EXPECT_EQ(timings["successRequests"], 2);
  EXPECT_EQ(timings["failedRequests"], 1);
  EXPECT_EQ(timings["lastRequestDurationMs"], 31);

  // The negative duration is stored as 0, yet the request still counts as a success, the third
  // one.
  metrics.recordRequestTiming(-10, true);
  EXPECT_EQ(metrics.copy().lastRequestDurationMs, 0);
  EXPECT_EQ(metrics.copy().successRequests, 3);
}

TEST(NetworkingPipelineMetrics, RecordOperationsFollowTheirRules) {
  NetworkingPipelineMetrics metrics;
  // The first attempt adds nothing to the attempt histogram; the second opens the key "2" with a
  // count of 1.
  metrics.recordRetryScheduled(1);
  metrics.recordRetryScheduled(2);
  // Counts of zero or less leave no entry at all, so neither reason may appear as a key in its
  // table.
  metrics.recordDroppedEvents("byte_cap", 0, "");
  metrics.recordDroppedCrashReports("old", -1, "");
  // Zero waiters change nothing. Three add 3 to the sum but a single entry under the key "3" in
  // the histogram.
  metrics.recordAuthRefreshWaitersCoalesced(0);
  metrics.recordAuthRefreshWaitersCoalesced(3);
  // Each of these three raises its path's request count, giving 2 for events and 1 for locations.
  // The reason decides which queued counter moves: "kept" moves none of the three checked below.
  metrics.recordQueuedEvent("kept", "/sdk/events");
  metrics.recordQueuedEvent("offline", "/sdk/events");
  metrics.recordQueuedEvent("captive-portal", "/sdk/locations");
  // All four calls raise the 401 total, also those with no path or an empty one. A path gets a key
  // without a request being counted: errors appears with 0, and events stays at the 2 from the
  // queued events.
  metrics.recordHttp401(std::nullopt);
  metrics.recordHttp401(std::string());
  metrics.recordHttp401(std::string("/sdk/events"));
  metrics.recordHttp401(std::string("/sdk/errors"));
  metrics.recordRetryAttempt(std::nullopt);
  metrics.recordRetryAttempt(std::string("/sdk/events"));
  metrics.recordRequestGateConfigured(-1);
  metrics.recordInterceptorExecution(InterceptorType::retry);

  const auto m = metrics.copy();
  EXPECT_EQ(m.retryAttemptHistogram, (NetworkingPipelineMetrics::Table{{"2", 1}}));
  EXPECT_TRUE(m.droppedEventsByReason.empty());
  EXPECT_TRUE(m.droppedCrashReportsByReason.empty());
  EXPECT_EQ(m.authRefreshWaitersCoalesced, 3);
  EXPECT_EQ(m.authRefreshWaitersHistogram, (NetworkingPipelineMetrics::Table{{"3", 1}}));
  EXPECT_EQ(m.queuedOfflineCount, 1);
  EXPECT_EQ(m.queuedCaptivePortalCount, 1);
  EXPECT_EQ(m.queuedBatchingCount, 0);
  EXPECT_EQ(m.requestsByPath, (NetworkingPipelineMetrics::Table{
                                  {"/sdk/events", 2}, {"/sdk/locations", 1}, {"/sdk/errors", 0}}));
  EXPECT_EQ(m.http401Count, 4);
  EXPECT_EQ(m.retriesTotal, 2);
  EXPECT_EQ(m.retriesByPath, (NetworkingPipelineMetrics::Table{{"/sdk/events", 1}}));
  EXPECT_EQ(m.requestGateMaxConcurrent, 0);
  EXPECT_EQ(m.retryInterceptions, 1);
}

// A sink that reads the metrics while it writes each line of one thread, and keeps what it read.
class ReadingSink final : public platform::LogSink {
 public:
  explicit ReadingSink(const NetworkingPipelineMetrics& metrics) : metrics_(metrics) {}
  bool isEnabled(platform::LogType) const override { return true; }
  void write(const platform::LogEntry&) override {
    // Lines from other threads are skipped, so the positions in seen_ follow the order of the
    // watched thread's calls.
    if (std::this_thread::get_id() != watched_.load()) return;
    // Read before mutex_ is taken, so the sink does not hold its own lock while it waits for the
    // metrics.
    const auto copy = metrics_.copy();
    std::lock_guard lock(mutex_);
    seen_.push_back(copy);
  }
  void watch(std::thread::id thread) { watched_ = thread; }
  std::vector<NetworkingPipelineMetrics::Metrics> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  const NetworkingPipelineMetrics& metrics_;
  // Holds the id of no thread until watch() is called, so nothing is kept before then. It is
  // atomic because write() may run on other threads while watch() sets it.
  std::atomic<std::thread::id> watched_;
  mutable std::mutex mutex_;
  std::vector<NetworkingPipelineMetrics::Metrics> seen_;
};

TEST(NetworkingPipelineMetrics, LogLinesAreWrittenOutsideTheLock) {
  NetworkingPipelineMetrics metrics;
  auto sink = std::make_shared<ReadingSink>(metrics);
  // The sink and the two loggers' levels outlive this test, so the previous values are kept for
  // restoring.
  auto previous = platform::SystemLog::setSink(sink);
  const LogLevel lnLevel = ln.logLevel();
  const LogLevel lcLevel = lc.logLevel();
  // Verbose on both loggers lets each of the six records below write its line; a filtered line
  // would leave seen too short.
  ln.setLogLevel(LogLevel::verbose);
  lc.setLogLevel(LogLevel::verbose);
  // Had a line been written under the lock, the sink's read would never return: the operations
  // run on a thread of their own so such a hang fails the test instead of stalling it.
  auto done = std::make_shared<std::promise<void>>();
  std::thread([&metrics, sink, done] {
    sink->watch(std::this_thread::get_id());
    metrics.recordInterceptorExecution(InterceptorType::retry);
    metrics.recordHttp401AfterRefresh(std::string("/sdk/events"));
    metrics.recordAuthRefreshWaitersCoalesced(3);
    metrics.recordRequestGateConfigured(4);
    metrics.recordDroppedEvents("byte_cap", 2, "");
    metrics.recordDroppedCrashReports("old", 1, "");
    done->set_value();
  }).detach();
  const bool finished =
      done->get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Restored before the assertion: ASSERT_TRUE returns from the test on failure, which would leave
  // the reading sink and the verbose levels in force for later tests.
  platform::SystemLog::setSink(previous);
  ln.setLogLevel(lnLevel);
  lc.setLogLevel(lcLevel);
  ASSERT_TRUE(finished);

  // Each line saw its own update already made.
  const auto seen = sink->seen();
  // One line for each record call, in call order, so seen[4] belongs to the fifth call, the
  // dropped events.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].retryInterceptions, 1);
  EXPECT_EQ(seen[1].http401AfterRefreshCount, 1);
  EXPECT_EQ(seen[2].authRefreshWaitersCoalesced, 3);
  EXPECT_EQ(seen[3].requestGateMaxConcurrent, 4);
  EXPECT_EQ(seen[4].droppedEventsByReason.at("byte_cap"), 2);
  EXPECT_EQ(seen[5].droppedCrashReportsByReason.at("old"), 1);
}

TEST(NetworkingPipelineMetrics, MetricsJsonRoundTripsAndRequiresEveryKey) {
  NetworkingPipelineMetrics metrics;
  metrics.recordUploadTrigger("manual");
  metrics.recordRequestTiming(5, true);
  const auto original = metrics.copy();
  const json::Json encoded = original.toJson();
  // This counts the top-level keys, so a field added to the JSON form needs the number raised
  // here.
  EXPECT_EQ(encoded.size(), 35u);
  auto decoded = NetworkingPipelineMetrics::Metrics::fromJson(encoded);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, original);

  // Everything but one key stays valid, so the refusal comes from its absence: fromJson does not
  // fill in an empty table.
  json::Json missing = encoded;
  missing.erase("droppedCrashReportsByReason");
  EXPECT_FALSE(NetworkingPipelineMetrics::Metrics::fromJson(missing).has_value());
}

TEST(NetworkingPipelineMetrics, TheEventQueuesRecorderCountsItsDrops) {
  NetworkingPipelineMetrics metrics;
  const auto before = metrics.copy().droppedEventsByReason;
  // The recorder is a callable that writes into this metrics object; its second call, with a count
  // of 0, adds nothing to the 3.
  const auto record = metrics.eventQueueDrops();
  record("unreadable", 3, "");
  record("unreadable", 0, "");
  const auto after = metrics.copy().droppedEventsByReason;
  // The key may not exist before the first drop, and at() throws for an absent key, so absence is
  // read as 0.
  const auto was = before.contains("unreadable") ? before.at("unreadable") : 0;
  EXPECT_EQ(after.at("unreadable") - was, 3);
}

TEST(NetworkingPipelineMetrics, InterceptorTypeRawValues) {
  EXPECT_STREQ(rawValue(InterceptorType::retry), "RetryInterceptor");
  EXPECT_EQ(interceptorTypeFromRaw("MetricsInterceptor"), InterceptorType::metrics);
  // Parsing expects the full raw name; the enumerator's own spelling gives nullopt.
  EXPECT_EQ(interceptorTypeFromRaw("retry"), std::nullopt);
}

}  // namespace
}  // namespace vernalo
