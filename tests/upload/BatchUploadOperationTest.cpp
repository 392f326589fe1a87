/*
 * Runs single upload operations over the fixture's event queue against a scripted collector, then
 * compares the reported result with the requests received and the events still queued. A test
 * queues events, builds an operation around the probe's two callbacks, starts it and waits for the
 * report before reading anything. The probe is shared state between the test and the operation, so
 * it must outlive the operation. Tests that loop over cases use one fixture for the whole table
 * and therefore empty the queue and the probe between rows.
 */
#include "upload/BatchUploadOperation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "core/config/ConfigurationInForce.hpp"
#include "core/log/SdkLogger.hpp"
#include "upload/CoordinatorTestSupport.hpp"

namespace vernalo {
namespace {

using test::ScriptedAnswer;
using testing::eventually;

// The error a run reported; none for a success.
std::optional<BatchUploadError> errorOf(const BatchUploadOperation::Result& result) {
  if (result) return std::nullopt;
  return result.error();
}

// What one run reported.
class RunProbe {
 public:
  // The callback captures the probe's address and appends under the lock, so a report may arrive
  // on another thread while the test polls count().
  BatchUploadOperation::Completion completion() {
    return [this](BatchUploadOperation::Result result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
    };
  }
  std::function<void()> onDispatched() {
    return [this] { ++dispatched_; };
  }
  // Waits (real time) for the one report.
  std::optional<BatchUploadOperation::Result> wait() const {
    // count() takes and drops the lock at each poll; holding it across the wait would keep
    // completion() from storing the report.
    EXPECT_TRUE(eventually([&] { return count() > 0; }));
    std::lock_guard lock(mutex_);
    // After a timeout there is nothing to return, and front() of an empty vector would be
    // undefined behaviour.
    if (results_.empty()) return std::nullopt;
    // The report is copied, not consumed: run() waits once and drops the value, and the test's own
    // wait() then gets the same report at once.
    return results_.front();
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return results_.size();
  }
  int dispatched() const { return dispatched_; }
  // Needed between table rows, since wait() returns the first stored report and would otherwise
  // hand out the previous row's. Call it when no operation is under way, or a late report counts
  // for the next row.
  void reset() {
    std::lock_guard lock(mutex_);
    results_.clear();
    dispatched_ = 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<BatchUploadOperation::Result> results_;
  std::atomic<int> dispatched_{0};
};

class BatchUploadOperationTest : public testing::CoordinatorTest {
 protected:
  // The operation works on the current lane outside a stop. The limits are captured by value, so
  // changing the caller's variable afterwards has no effect on it.
  std::shared_ptr<BatchUploadOperation> operation(UploadLimits limits = {}) {
    return std::make_shared<BatchUploadOperation>(BatchUploadOperation::Fields{
        VernaloLaneChannel{lane(),
                           true,
                           std::nullopt,
                           gate,
                           {},
                           nullptr,
                           &lanes,
                           &uploadClient,
                           &storage,
                           transports},
        UploadTrigger::manual(),
        storage,
        inFlight,
        probe.onDispatched(),
        probe.completion(),
        [limits] { return limits; },
    });
  }
  std::vector<platform::Uuid> idsOf(const std::vector<BatchableEvent>& events) {
    std::vector<platform::Uuid> ids;
    for (const auto& event : events) ids.push_back(event.id);
    return ids;
  }
  void run(UploadLimits limits = {}) {
    auto op = operation(limits);
    op->start();
    probe.wait();
    // The report may come before the operation counts as finished, so both are awaited before the
    // test looks at the queue.
    EXPECT_TRUE(eventually([&] { return op->isFinished(); }));
  }

  RunProbe probe;
};

TEST_F(BatchUploadOperationTest, OneRunSendsOneBundleOfAtMostTheCountCap) {
  struct Case {
    const char* name;
    std::int64_t maxEventsPerBatch;
    std::int64_t maxBatchBytes;
    int queued;
    std::size_t sent;
  };
  // The number sent is the smaller of the cap and the queue, except that a cap of 0 still sends
  // one event. In the first row 50 bodies of 64 bytes make 3200, so the count is what limits the
  // bundle, not the 32768 bytes. A byte cap of 0 sets no byte limit: 5 of 8 go.
  const Case cases[] = {
      {"120 events, cap 50", 50, 32768, 120, 50},
      {"cap 1", 1, 32768, 3, 1},
      {"cap 0", 0, 32768, 3, 1},
      {"no byte cap", 5, 0, 8, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector.clearRequests();
    probe.reset();
    const auto events = queueInOrder(c.queued);
    UploadLimits limits;
    limits.maxEventsPerBatch = c.maxEventsPerBatch;
    limits.maxBatchBytes = c.maxBatchBytes;
    run(limits);
    const auto result = probe.wait();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->eventIds,
              idsOf(std::vector<BatchableEvent>(events.begin(), events.begin() + c.sent)));
    std::int64_t size = 0;
    for (std::size_t i = 0; i < c.sent; ++i) size += events[i].metadata.sizeInBytes;
    EXPECT_EQ((*result)->totalSize, size) << "stored sizes, not the bundle's bytes";
    ASSERT_EQ(collector.requestsTo("/sdk/ingest/bundles").size(), 1u);
    EXPECT_EQ(collector.requestsTo("/sdk/ingest/bundles")[0].header("x-tremok-batch-count"),
              std::to_string(c.sent));
    EXPECT_EQ(probe.dispatched(), 1);
    // One run does not go on to a second bundle: of 120 events 70 stay queued.
    EXPECT_EQ(queueCount(), c.queued - static_cast<std::int64_t>(c.sent));
    ASSERT_TRUE(storage.removeAll().has_value());
  }
}

TEST_F(BatchUploadOperationTest, RunsThatSendNothingReportWhy) {
  struct Case {
    const char* name;
    bool session;
    int queued;
    BatchUploadError error;
  };
  const Case cases[] = {
      {"no session", false, 2, BatchUploadError::noToken},
      {"an empty lane", true, 0, BatchUploadError::noEvents},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    probe.reset();
    log.clear();
    la.setLogLevel(LogLevel::debug);
    queueInOrder(c.queued);
    // Without the stored token the run ends before a request. The token is put back at the end of
    // the row, because the keychain wrapper is shared and the next row needs a session.
    if (!c.session) KeychainWrapper::shared().remove(testing::kAccessTokenItem);
    run();
    la.setLogLevel(LogLevel::info);
    const auto result = probe.wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(errorOf(*result), c.error);
    // The dispatch callback runs once even though nothing was sent, so it is no sign of a request.
    EXPECT_EQ(probe.dispatched(), 1);
    EXPECT_EQ(collector.requestCount(), 0u);
    EXPECT_EQ(
        log.contains("Skipping batch upload: no session yet (the gate re-triggers this on open)"),
        !c.session);
    KeychainWrapper::shared().set(testing::kAccessTokenItem, testing::kToken);
    ASSERT_TRUE(storage.removeAll().has_value());
  }
}

TEST_F(BatchUploadOperationTest, ACancelledOperationReportsNothing) {
  queueInOrder(2);
  auto op = operation();
  op->cancel();
  op->start();
  // Checked without polling: an operation cancelled beforehand is finished when start() returns.
  // run() would not do here, as it waits for a report that never comes.
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(probe.count(), 0u);
  EXPECT_EQ(probe.dispatched(), 0);
  EXPECT_EQ(collector.requestCount(), 0u);
}

TEST_F(BatchUploadOperationTest, EventsInFlightElsewhereAreNotSelected) {
  const auto events = queueInOrder(4);
  const std::vector<platform::Uuid> held = {events[0].id, events[1].id};
  // The claim covers the two oldest events, so the run has to pass over the head of the queue and
  // take the third and fourth. The claimed ones stay queued.
  inFlight.claim(held);
  run();
  inFlight.release(held);
  const auto result = probe.wait();
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ((*result)->eventIds, (std::vector<platform::Uuid>{events[2].id, events[3].id}));
  EXPECT_EQ(queueCount(), 2);
}

TEST_F(BatchUploadOperationTest, WithBatchingOffEachEventGoesAsItsOwnRequestInOrder) {
  struct Case {
    const char* name;
    int secondStatus;
    std::size_t requests;  // direct requests made
    std::int64_t left;     // events still queued
    bool succeeds;
  };
  // A 400 settles its event: it leaves the queue and the third one still goes. A 503 ends the run
  // after two requests, so the second and third events stay, and the report is an error although
  // the first was delivered.
  const Case cases[] = {
      {"all answered 200", 200, 3, 0, true},
      {"the second answered 400 (refused)", 400, 3, 0, true},
      {"the second answered 503", 503, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector.clearRequests();
    probe.reset();
    collector.answer("/sdk/locations", ScriptedAnswer::reply(c.secondStatus, "{}"));
    // Different endpoints and body sizes (64, 65, 66) let the path and body checks tell the events
    // apart and prove their order.
    const std::vector<BatchableEvent> events = {
        queueInOrder(1, 64, APIEndpoint::Event())[0],
        queueInOrder(1, 65, APIEndpoint::Location())[0],
        queueInOrder(1, 66, APIEndpoint::Visit())[0],
    };
    UploadLimits limits;
    limits.batchingEnabled = false;
    run(limits);
    const auto requests = collector.requests();
    ASSERT_EQ(requests.size(), c.requests);
    const std::vector<std::string> paths = {"/sdk/events", "/sdk/locations", "/sdk/visits"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].path, paths[i]);
      EXPECT_EQ(requests[i].body, events[i].payload);
      EXPECT_EQ(requests[i].header("x-tremok-upload-trigger"), std::nullopt);
    }
    const auto result = probe.wait();
    ASSERT_TRUE(result.has_value());
    if (c.succeeds) {
      ASSERT_TRUE(result->has_value());
      EXPECT_EQ((*result)->eventIds, idsOf(events)) << "in send order";
    } else {
      EXPECT_EQ(errorOf(*result), BatchUploadError::kept);
    }
    EXPECT_EQ(queueCount(), c.left);
    if (c.left > 0) {
      const auto remaining = storage.getEventsForBatch(lane().id(), 10, 0, {});
      EXPECT_EQ(idsOf(remaining), (std::vector<platform::Uuid>{events[1].id, events[2].id}));
    }
    ASSERT_TRUE(storage.removeAll().has_value());
  }
}

TEST_F(BatchUploadOperationTest, TheReportAddsStoredSizesWithoutOverflow) {
  for (int i = 0; i < 2; ++i) {
    BatchableEvent event = EventConverter::createBatchableEvent(
        APIEndpoint::Event(), R"({"state":{"sessionId":"S1"}})", lane().id(), kDefaultMaxEventAge);
    // Twice this value lies far below the 64-bit minimum, and overflow of a signed sum is
    // undefined in C++. The report must therefore stop at the minimum.
    event.metadata.sizeInBytes = std::numeric_limits<std::int64_t>::min() + 1;
    ASSERT_TRUE(storage.store(event).has_value());
  }
  UploadLimits limits;
  limits.maxBatchBytes = 0;
  run(limits);
  const auto result = probe.wait();
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ((*result)->eventIds.size(), 2u);
  EXPECT_EQ((*result)->totalSize, std::numeric_limits<std::int64_t>::min()) << "saturated";
}

}  // namespace
}  // namespace vernalo
