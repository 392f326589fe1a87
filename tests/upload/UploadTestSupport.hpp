#pragma once
// Shared set-up of the upload suites: a sandbox holding the current lane (the test collector's
// base URL and an app key) with a stored access token and an open session gate, an event queue of
// its own, queued requests made the way the pipeline makes them, and a probe for a sender's
// answers.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/Endpoint.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/storage/BatchStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/core/LoggerLevels.hpp"
#include "upload/UploadClientHooks.hpp"
#include "upload/VernaloEventBatchSender.hpp"
#include "upload/VernaloEventsInFlight.hpp"

namespace vernalo::testing {

inline constexpr const char* kAppKey = "app-key-1";
inline constexpr const char* kToken = "token-1";
inline constexpr const char* kAccessTokenItem = "qx.vernalo.apiAccessToken";

// Collects a sender's answers and the threads they came on.
class OutcomeProbe {
 public:
  VernaloEventBatchSender::Done done() {
    return [this](VernaloEventBatchOutcome outcome) {
      std::lock_guard lock(mutex_);
      outcomes_.push_back(outcome);
      threads_.push_back(std::this_thread::get_id());
    };
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
  }
  // Waits (real time) for the first answer.
  std::optional<VernaloEventBatchOutcome> wait() const {
    EXPECT_TRUE(eventually([&] { return count() > 0; }));
    std::lock_guard lock(mutex_);
    if (outcomes_.empty()) return std::nullopt;
    return outcomes_.front();
  }
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return threads_.empty() ? std::thread::id() : threads_.front();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<VernaloEventBatchOutcome> outcomes_;
  std::vector<std::thread::id> threads_;
};

class UploadTest : public ManualClockTest {
 protected:
  UploadTest() {
    Storage::set(StorageKey::apiBaseUrl, collector.baseUrl());
    lanes.adopt(lane(), std::nullopt);
    KeychainWrapper::shared().set(kAccessTokenItem, kToken);
    gate->settle(true, false);
  }

  VernaloLane lane() const { return VernaloLane{collector.baseUrl(), kAppKey}; }

  // A queued "/sdk/events" request of the current lane with `body`, stored in the queue.
  BatchableEvent queued(std::string body, const Endpoint& endpoint = APIEndpoint::Event()) {
    BatchableEvent event =
        EventConverter::createBatchableEvent(endpoint, body, lane().id(), kDefaultMaxEventAge);
    EXPECT_TRUE(storage.store(event).has_value());
    return event;
  }
  // `count` queued events with small JSON bodies.
  std::vector<BatchableEvent> queuedEvents(int count) {
    std::vector<BatchableEvent> events;
    for (int i = 0; i < count; ++i) {
      events.push_back(
          queued(R"({"name":"e)" + std::to_string(i) + R"(","state":{"sessionId":"S1"}})"));
    }
    return events;
  }
  std::int64_t queueCount() { return storage.eventCount(lane().id()).value().all; }

  // A channel without a gate, registry, client hooks or lane transports sends through the test's.
  VernaloEventBatchSender sender(VernaloLaneChannel channel = {}, bool direct = false) {
    if (!channel.gate) channel.gate = gate;
    if (!channel.lanes) channel.lanes = &lanes;
    if (!channel.client) channel.client = &uploadClient;
    if (!channel.transports) channel.transports = transports;
    return VernaloEventBatchSender{channel, storage, inFlight, "manual", direct, 7};
  }

  // The suite reads the lines its subjects write at info and above.
  LoggerLevels levels{LogLevel::info};
  // The test's lane registry, and its session gate, made as the composition root makes the
  // process's: over the stored token and the queue's lanes. Open from the start.
  VernaloLaneRegistry lanes;
  // The test's lane transports, as the composition root makes the process's beside its registry.
  std::shared_ptr<VernaloLaneTransports> transports = std::make_shared<VernaloLaneTransports>();
  // The API client's hooks the test's channels carry: the client's own transport is the current
  // lane's session, one attempt (the retries of a channel are the channel tests' concern); no
  // common answer handling unless a test sets one before it sends.
  UploadClientHooks uploadClient{
      [this] { return transports->baseTransport(lanes, std::nullopt, nullptr); }, {}};
  // The ids the test's senders share.
  VernaloEventsInFlight inFlight;
  std::shared_ptr<VernaloSessionGate> gate =
      VernaloSessionGate::create(nullptr, std::make_shared<EventQueueLaneRegistry>(lanes));
  TestSandbox sandbox;
  test::TestCollector collector;
  LogCapture log;
  BatchStorageRouter storage{[] {
    return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  }};
};

}  // namespace vernalo::testing
