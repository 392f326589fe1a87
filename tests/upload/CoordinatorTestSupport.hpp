#pragma once
// Shared set-up of the coordinator suites: an upload coordinator of its own over the fixture's
// event queue, with its own notification centre and application, limits the test sets, and a
// record of the old-lane passes it asks for. The coordinator is made lazily (make()) so a test can
// set limits first; at the end of a test every upload has finished before the queue goes.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log/SdkLogger.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/KeptNotificationCenter.hpp"
#include "upload/BatchUploadCoordinator.hpp"
#include "upload/UploadTestSupport.hpp"

namespace vernalo::testing {

// The old-lane passes a coordinator asked for, in order. The hook shares the record's state, so an
// upload's hook that outlives the test's fixture still has somewhere to write.
class PassRecord {
 public:
  std::function<void(const std::string&)> hook() {
    return [state = state_](const std::string& reason) {
      std::lock_guard lock(state->mutex);
      state->reasons.push_back(reason);
    };
  }
  std::vector<std::string> reasons() const {
    std::lock_guard lock(state_->mutex);
    return state_->reasons;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> reasons;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CoordinatorTest : public UploadTest {
 protected:
  CoordinatorTest() { la.setLogLevel(LogLevel::verbose); }
  ~CoordinatorTest() override {
    // The timer stops first: one firing on the clock's thread after the wait would start an
    // upload over the fixture's queue while it goes.
    if (coordinator_) {
      coordinator_->stopAutomaticUploads();
      waitIdle();
    }
    coordinator_.reset();
    la.setLogLevel(LogLevel::info);
  }

  // The coordinator, made on first use with the limits in force then.
  BatchUploadCoordinator& coordinator() {
    if (!coordinator_) {
      BatchUploadCoordinator::Dependencies dependencies;
      dependencies.storage = &storage;
      dependencies.gate = gate;
      dependencies.lanes = &lanes;
      dependencies.inFlight = &inFlight;
      dependencies.client = &uploadClient;
      dependencies.askOldLanePass = passes.hook();
      dependencies.limits = [this] {
        std::lock_guard lock(limitsLock_);
        return limits_;
      };
      dependencies.notificationCenter = &center;
      dependencies.application = &application;
      dependencies.enteringBackground = [this] {
        std::lock_guard lock(limitsLock_);
        ++backgroundNotes_;
      };
      coordinator_ = BatchUploadCoordinator::create(std::move(dependencies));
    }
    return *coordinator_;
  }

  void setLimits(const UploadLimits& limits) {
    std::lock_guard lock(limitsLock_);
    limits_ = limits;
  }
  int backgroundNotes() const {
    std::lock_guard lock(limitsLock_);
    return backgroundNotes_;
  }

  // Waits until the coordinator is idle: its trigger queue has run what was posted and no upload is
  // queued or running (chains posted by finished uploads included).
  void waitIdle() {
    for (int round = 0; round < 100; ++round) {
      drain(coordinator_->triggerQueue());
      ASSERT_TRUE(eventually([&] { return coordinator_->uploadQueue().operationCount() == 0; }));
      drain(coordinator_->triggerQueue());
      if (coordinator_->uploadQueue().operationCount() == 0) return;
    }
    FAIL() << "the coordinator kept uploading";
  }

  // Trigger headers of the bundles received, in order.
  std::vector<std::string> bundleTriggers() const {
    std::vector<std::string> triggers;
    for (const auto& request : collector.requestsTo("/sdk/ingest/bundles")) {
      triggers.push_back(request.header("x-tremok-upload-trigger").value_or("?"));
    }
    return triggers;
  }
  // "x-tremok-batch-count" of the bundles received, in order.
  std::vector<std::string> bundleCounts() const {
    std::vector<std::string> counts;
    for (const auto& request : collector.requestsTo("/sdk/ingest/bundles")) {
      counts.push_back(request.header("x-tremok-batch-count").value_or("?"));
    }
    return counts;
  }

  // `count` queued events of `bytes` bytes each (session "S1"), 1 ms apart, so the queue hands them
  // out in this order.
  std::vector<BatchableEvent> queueInOrder(int count, std::size_t bytes = 64,
                                           const Endpoint& endpoint = APIEndpoint::Event()) {
    std::vector<BatchableEvent> events;
    for (int i = 0; i < count; ++i) {
      events.push_back(queued(bodyOfSize(bytes), endpoint));
      clock->advance(std::chrono::milliseconds(1));
    }
    return events;
  }
  // An event body of exactly `bytes` bytes (at least 40), of session "S1".
  static std::string bodyOfSize(std::size_t bytes) {
    const std::string head = R"({"state":{"sessionId":"S1"},"p":")";
    const std::string tail = R"("})";
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  }

  // Drops the stored access token: the session gate no longer counts as open.
  void closeSession() { KeychainWrapper::shared().remove(kAccessTokenItem); }

  platform::NotificationCenter& center = keptNotificationCenter();
  platform::Application application{center};
  PassRecord passes;

 private:
  mutable std::mutex limitsLock_;
  UploadLimits limits_;
  int backgroundNotes_ = 0;
  std::shared_ptr<BatchUploadCoordinator> coordinator_;
};

}  // namespace vernalo::testing
