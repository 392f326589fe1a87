#pragma once
// A record store over a test sandbox for the store's suites: a manual clock (sampling deadlines
// fire on the thread that advances it), a sampler the test answers by hand, a host session and an
// open recording the test sets, and helpers that read the tree back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "support/recording/RecordFolders.hpp"
#include "support/recording/RecordStoreTestBase.hpp"

namespace vernalo::testing {

namespace fs = std::filesystem;
using Store = VernaloScreenRecordingRecordStore;

inline const VernaloLane kLaneL{"https://l.example.com", "key-l"};
inline const VernaloLane kLaneM{"https://m.example.com", "key-m"};

// A full host-state sample.
inline const std::string kFullState = R"({"id":"s1","timestamp":1000,"sessionId":"x"})";

class StoreTest : public RecordStoreTestBase {
 public:
  struct SampleRequest {
    Store::SampleCompletion completion;
  };

  std::mutex mutex;
  std::vector<Store::SampleCompletion> asks;  // one per call of the sampler
  VernaloHostSessionStamp session{"host-1", false};
  std::optional<std::string> openRecording;
  std::vector<int> queued;  // what onRecordsQueued was told
  int capsDue = 0;

  // A waiting record write keeps its store alive until its state comes or its 30 s pass: let them
  // pass, so every store of the test is released before the next.
  void TearDown() override {
    advance(Store::kAnyFullStateLimitSeconds + 1);
    drain(platform::DispatchQueue::global(platform::Qos::utility));
    for (const auto& weak : made) {
      if (auto store = weak.lock()) settle(store);
    }
  }
  std::vector<std::weak_ptr<Store>> made;

  std::shared_ptr<Store> makeStore(std::optional<VernaloLane> lane = kLaneL, bool observe = true) {
    auto store = Store::create(
        registry, sharedTelemetry(), [] { return VernaloScreenRecordingMode::screenshot; },
        [this] {
          std::lock_guard lock(mutex);
          return session;
        },
        [this](Store::SampleCompletion completion) {
          std::lock_guard lock(mutex);
          asks.push_back(std::move(completion));
        },
        sampleClock(),
        [this] {
          std::lock_guard lock(mutex);
          return openRecording;
        },
        std::move(lane), root());
    made.push_back(store);
    if (observe) {
      store->setRecordsQueuedObserver([this](int n) {
        std::lock_guard lock(mutex);
        queued.push_back(n);
      });
      store->setCapsDueObserver([this] {
        std::lock_guard lock(mutex);
        ++capsDue;
      });
    }
    return store;
  }

  void setSession(std::string id, bool inherited) {
    std::lock_guard lock(mutex);
    session = {std::move(id), inherited};
  }

  // Answers the n-th ask (0-based).
  void answer(std::size_t n, std::optional<std::string> state) {
    Store::SampleCompletion completion;
    {
      std::lock_guard lock(mutex);
      completion = asks.at(n);
    }
    completion(std::move(state));
  }
  std::size_t askCount() {
    std::lock_guard lock(mutex);
    return asks.size();
  }

  static void settle(const std::shared_ptr<Store>& store) {
    store->io().sync([] {});
  }

  // A screenshot-like record of `recordingId`, captured at `ms`.
  static VernaloScreenRecordingEnvelope envelope(std::int64_t ms, std::string tag = "frame") {
    VernaloScreenRecordingEnvelope built;
    built.windowId = "0190a000-0000-7000-8000-000000000001";
    built.mode = "screenshot";
    built.events.push_back({4, json::Json{{"width", 10}, {"height", 20}, {"href", tag}}, ms});
    return built;
  }
  static VernaloScreenRecordingRecordStamp stamp(std::string id) { return {std::move(id)}; }

  // The parsed content of one file (names in a folder and raw bytes: RecordFolders.hpp).
  static json::Json object(const fs::path& file) { return *json::parse(read(file)); }
  static void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // A stored record file's text, as a store writes it.
  static std::string recordText(const std::string& recordingId, const json::Json& state,
                                bool inherited, std::int64_t ms = 1000) {
    return *json::encode(envelope(ms).recordJSON(stamp(recordingId), state, inherited));
  }
  std::vector<int> queuedCounts() {
    std::lock_guard lock(mutex);
    return queued;
  }
  int capsDueCount() {
    std::lock_guard lock(mutex);
    return capsDue;
  }
  std::vector<VernaloQueuedRecord> list(const std::shared_ptr<Store>& store) {
    std::promise<std::vector<VernaloQueuedRecord>> listed;
    store->listQueue(
        [&](std::vector<VernaloQueuedRecord> records) { listed.set_value(std::move(records)); });
    return listed.get_future().get();
  }
};

}  // namespace vernalo::testing
