#pragma once
// Drain controllers over a real record store in a test sandbox: records are placed by the store's
// own write path (buffered, sampled, flushed into their lane's queue), time runs on a manual clock,
// and uploads go to a sender the test answers by hand (or to the real uploader in the wire suite).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "recording/upload/VernaloRecordingsInFlight.hpp"
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"
#include "recording/upload/VernaloScreenRecordingShotsSender.hpp"
#include "support/common/Eventually.hpp"
#include "support/recording/RecordFolders.hpp"
#include "support/recording/RecordStoreTestBase.hpp"

namespace vernalo::testing {

namespace fs = std::filesystem;
using Store = VernaloScreenRecordingRecordStore;
using Drain = VernaloScreenRecordingDrainController;
using Metric = VernaloScreenRecordingTelemetry::Metric;

inline const VernaloLane kLaneA{"https://a.example.com", "key-a"};
inline const VernaloLane kLaneB{"https://b.example.com", "key-b"};

// Wall time of the tests: records are captured shortly before it.
inline constexpr std::int64_t kNowMs = 1'760'000'000'000;

// A sender that keeps every upload with its callbacks; the test answers them.
class HeldShotsSender : public VernaloScreenRecordingShotsSender {
 public:
  struct Held {
    VernaloShotsUpload upload;
    SendAnswered answered;
    Settled settled;
  };

  void send(VernaloShotsUpload upload, SendAnswered onSendAnswered, Settled onSettled) override {
    std::lock_guard guard(lock_);
    held_.push_back({std::move(upload), std::move(onSendAnswered), std::move(onSettled)});
  }
  void abandon() override {
    std::lock_guard guard(lock_);
    ++abandons_;
  }

  std::size_t count() const {
    std::lock_guard guard(lock_);
    return held_.size();
  }
  VernaloShotsUpload upload(std::size_t n) const {
    std::lock_guard guard(lock_);
    return held_.at(n).upload;
  }
  int abandons() const {
    std::lock_guard guard(lock_);
    return abandons_;
  }
  // Answers the n-th upload (0-based) on the calling thread.
  void settle(std::size_t n, VernaloShotsAnswer answer, int sends = 1) {
    Settled settled;
    {
      std::lock_guard guard(lock_);
      settled = std::move(held_.at(n).settled);
    }
    ASSERT_TRUE(settled) << "upload " << n << " settled twice";
    settled({answer, sends});
  }

 private:
  mutable std::mutex lock_;
  std::vector<Held> held_;
  int abandons_ = 0;
};

class DrainTest : public RecordStoreTestBase {
 public:
  VernaloRecordingsInFlight recordingsInFlight;

  std::atomic<bool> allowed{true};
  std::atomic<bool> offline{false};
  std::atomic<bool> batching{false};
  std::atomic<int> metered{0};  // 0 not metered, 1 metered, 2 undetermined
  std::atomic<bool> wifiOnly{false};
  std::atomic<int> flushesScheduled{0};
  std::atomic<std::int64_t> wallMs{kNowMs};  // the controllers' wall clock, for the age cap
  // No host session write observed yet in this run (an offline start): the store holds its flushes.
  std::atomic<bool> hostSessionInherited{false};

  std::vector<std::shared_ptr<Store>> stores;

  // A store of `lane`, prepared, kept by the test. The first store made is the home lane's (its
  // queue: "records" of this process's queue tree).
  std::shared_ptr<Store> makeStore(const VernaloLane& lane) {
    auto store = openStore(lane, sharedTelemetry());
    stores.push_back(store);
    return store;
  }
  // The same, counting into `counts` and held only by the caller; `in` (by default the fixture's)
  // is the registry of the process the store belongs to.
  std::shared_ptr<Store> openStore(const VernaloLane& lane,
                                   std::shared_ptr<VernaloScreenRecordingTelemetry> counts,
                                   VernaloRecordStoreRegistry* in = nullptr) {
    auto store = Store::create(
        in != nullptr ? *in : registry, std::move(counts),
        [] { return VernaloScreenRecordingMode::screenshot; },
        [this] {
          std::lock_guard guard(mutex_);
          return VernaloHostSessionStamp{hostSession_, hostSessionInherited.load()};
        },
        [this](Store::SampleCompletion completion) {
          std::string state;
          {
            std::lock_guard guard(mutex_);
            state = R"({"battery":0.5,"timestamp":)" + std::to_string(stateTimestamp_) + "}";
          }
          completion(state);  // a host that answers at once
        },
        sampleClock(), [] { return std::optional<std::string>{}; }, lane, root());
    store->prepare();
    store->io().sync([] {});
    return store;
  }

  void setHostSession(std::string id) {
    std::lock_guard guard(mutex_);
    hostSession_ = std::move(id);
  }
  void setStateTimestamp(std::int64_t ms) {
    std::lock_guard guard(mutex_);
    stateTimestamp_ = ms;
  }

  // Places `n` records of `recordingId` through the store's write path, captured 1 ms apart from
  // `firstMs`, and moves them into the store's queue. Returns their file names in capture order.
  // The count the store reports goes to `drain` when given.
  std::vector<std::string> place(const std::shared_ptr<Store>& store,
                                 const std::string& recordingId, int n,
                                 std::int64_t firstMs = kNowMs - 60'000,
                                 const std::string& mode = "screenshot") {
    const auto before = queued(store);
    for (int i = 0; i < n; ++i) {
      VernaloScreenRecordingEnvelope envelope;
      envelope.windowId = "window-1";
      envelope.mode = mode;
      envelope.events.push_back(
          {2, json::Json{{"wireframes", json::Json::array()}, {"i", i}}, firstMs + i});
      store->bufferRecord(envelope, {recordingId});
    }
    store->flushBufferToQueue();
    store->io().sync([] {});
    std::vector<std::string> added;
    for (const auto& name : queued(store)) {
      if (std::ranges::find(before, name) == before.end()) added.push_back(name);
    }
    EXPECT_EQ(added.size(), static_cast<std::size_t>(n));
    return added;
  }

  // The record files in a store's queue, in name order (capture order within a recording).
  std::vector<std::string> queued(const std::shared_ptr<Store>& store) const {
    return names(store->queueURL());
  }

  Drain::Options options(std::optional<std::string> lane, bool runsCaps) {
    Drain::Options made;
    made.uploadAllowed = [this] { return allowed.load(); };
    made.settings = [this] { return VernaloUploadSettings{wifiOnly.load(), 168}; };
    made.isMetered = [this]() -> std::optional<bool> {
      const int value = metered.load();
      if (value == 2) return std::nullopt;
      return value == 1;
    };
    made.isOffline = [this] { return offline.load(); };
    made.batchingEnabled = [this] { return batching.load(); };
    made.nowMs = [this] { return wallMs.load(); };
    made.scheduleFlush = [this](double delay, Drain::WorkItem item) {
      ++flushesScheduled;
      platform::DispatchQueue::global(platform::Qos::utility)
          .asyncAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                          std::chrono::duration<double>(delay)),
                      item);
    };
    made.lane = std::move(lane);
    made.runsCaps = runsCaps;
    return made;
  }
  // A drain over `store` handing its uploads to `sender`, which the test owns and which outlives
  // every step of the drain (the teardown lets them all run first).
  std::shared_ptr<Drain> makeDrain(const std::shared_ptr<Store>& store,
                                   VernaloScreenRecordingShotsSender& sender,
                                   const VernaloLane& lane, bool runsCaps = true) {
    return Drain::create(
        store, std::shared_ptr<VernaloScreenRecordingShotsSender>(std::shared_ptr<void>(), &sender),
        sharedTelemetry(), recordingsInFlight, options(lane.id(), runsCaps));
  }

  // Lets every step already posted run: the work queue and each store's io, a few rounds, since a
  // chain of reads posts its next step from the last.
  void quiesce() {
    for (int round = 0; round < 64; ++round) {
      drain(platform::DispatchQueue::global(platform::Qos::utility));
      for (const auto& store : stores) store->io().sync([] {});
    }
  }
  // Lets the chain run until `sender` holds `uploads` uploads, then checks it holds no more.
  ::testing::AssertionResult uploadsReach(const HeldShotsSender& sender, std::size_t uploads) {
    const bool reached = eventually([&] {
      quiesce();
      return sender.count() >= uploads;
    });
    quiesce();
    if (reached && sender.count() == uploads) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "uploads: " << sender.count() << ", not " << uploads;
  }

  std::int64_t counter(Metric metric, VernaloScreenRecordingTelemetry::Dimensions dimensions) {
    return telemetry.counter(metric, dimensions);
  }
  std::int64_t batches(const std::string& result, const std::string& path = "direct") {
    return counter(Metric::uploadBatchTotal, {{"result", result}, {"path", path}});
  }

  void TearDown() override {
    quiesce();
    for (const auto& store : stores) store->io().sync([] {});
  }

 private:
  std::mutex mutex_;
  std::string hostSession_ = "host-1";
  std::int64_t stateTimestamp_ = kNowMs - 30'000;
};

// One store of lane A, drained by one controller whose uploads a held sender keeps.
class LaneADrainTest : public DrainTest {
 protected:
  void SetUp() override {
    store = makeStore(kLaneA);
    drainA = makeDrain(store, sender, kLaneA);
  }
  std::shared_ptr<Store> store;
  HeldShotsSender sender;
  std::shared_ptr<Drain> drainA;
};

// The same, with the store reporting what it queued to the controller, as the install passes it on.
class ObservedLaneADrainTest : public LaneADrainTest {
 protected:
  void SetUp() override {
    LaneADrainTest::SetUp();
    store->setRecordsQueuedObserver([weak = std::weak_ptr(drainA)](int n) {
      if (auto drain = weak.lock()) drain->onRecordsQueued(n);
    });
  }
};

}  // namespace vernalo::testing
