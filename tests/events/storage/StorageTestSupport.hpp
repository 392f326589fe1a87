#pragma once
// Shared set-up of the event queue tests: a temporary sandbox, a manual clock, a recorder of
// dropped events and a foreground window's membership the test's stores ask.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config/BatchingConfiguration.hpp"
#include "core/log/SdkLogger.hpp"
#include "events/storage/BatchEventStorage.hpp"
#include "events/storage/EventConverter.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::testing {

inline constexpr const char* kLaneA = "0123456789abcdef";
inline constexpr const char* kLaneB = "fedcba9876543210";

// A request body carrying the device state with a state id and, when given, a session id.
inline std::string bodyWith(std::optional<std::string> sessionId, std::string stateId = "STATE-1",
                            std::string name = "tremok_test") {
  json::Json state = json::Json::object();
  state["id"] = stateId;
  if (sessionId) state["sessionId"] = *sessionId;
  json::Json body = json::Json::object();
  body["name"] = name;
  body["state"] = state;
  return *json::encode(body);
}

// A clock whose wall time moves on by `step` at every reading, so an operation that reads it twice
// sees two instants. Deadlines and uptime are the wrapped manual clock's.
class TickingClock final : public platform::Clock {
 public:
  TickingClock(std::shared_ptr<platform::ManualClock> base, Duration step)
      : base_(std::move(base)), step_(step) {}
  WallTime now() const override {
    const WallTime reading = base_->now();
    base_->setNow(reading + std::chrono::duration_cast<WallTime::duration>(step_));
    return reading;
  }
  Duration uptime() const override { return base_->uptime(); }
  TimerId schedule(Duration deadline, platform::DispatchBlock fire) override {
    return base_->schedule(deadline, std::move(fire));
  }
  bool cancel(TimerId id) override { return base_->cancel(id); }

 private:
  std::shared_ptr<platform::ManualClock> base_;
  Duration step_;
};

// Counts, by reason, the drops of the stores made with its recorder (which must not outlive it).
class DroppedEvents {
 public:
  BatchEventStorage::DroppedEvents recorder() {
    return [this](std::string_view reason, std::int64_t count, std::string_view) {
      std::lock_guard lock(mutex_);
      counts_[std::string(reason)] += count;
    };
  }
  std::int64_t count(const std::string& reason) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(reason);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> counts_;
};

// The membership a test's stores ask: None for every id until the test sets its own query (at any
// point, also after the store was made); set(nullptr) restores None.
class WindowMembership {
 public:
  void set(ForegroundWindowMembership::Query query) {
    std::lock_guard lock(mutex_);
    query_ = std::move(query);
  }
  // The query a store is made with; it asks whatever is set when it is asked (outside the lock, so
  // the set query may call the store).
  ForegroundWindowMembership::Query query() {
    return [this](const std::string& stateId) -> ForegroundWindowMembership::Value {
      ForegroundWindowMembership::Query current;
      {
        std::lock_guard lock(mutex_);
        current = query_;
      }
      if (!current) return ForegroundWindowMembership::None{};
      return current(stateId);
    };
  }

 private:
  std::mutex mutex_;
  ForegroundWindowMembership::Query query_;
};

class StorageTest : public ManualClockTest {
 protected:
  void SetUp() override {
    previousLevel_ = la.logLevel();
    la.setLogLevel(LogLevel::verbose);
  }
  void TearDown() override { la.setLogLevel(previousLevel_); }

  // A store under the sandbox's Caches that asks `window` and reports its drops to `dropped`.
  std::shared_ptr<BatchEventStorage> makeStore(std::int64_t cap = kDefaultMaxStorageSize) {
    return makeStore(dropped, cap);
  }
  // The same, reporting its drops to `drops` and asking `roomWanted` for room at the cap.
  std::shared_ptr<BatchEventStorage> makeStore(DroppedEvents& drops,
                                               std::int64_t cap = kDefaultMaxStorageSize,
                                               std::function<void()> roomWanted = {}) {
    BatchStorageConfiguration configuration;
    configuration.maxStorageSize = cap;
    auto store =
        BatchEventStorage::create(configuration, platform::Sandbox::caches(),
                                  {window.query(), drops.recorder(), std::move(roomWanted)});
    store->waitUntilIdle();
    return store;
  }

  std::filesystem::path folder() const {
    return platform::Sandbox::caches() / "VernaloBatchedEvents";
  }

  // A record of `lane` with the given session, made `ageSeconds` before the clock's now.
  BatchableEvent makeEvent(std::optional<std::string> lane, std::optional<std::string> sessionId,
                           double ageSeconds = 0, std::string stateId = "STATE-1") {
    auto event = EventConverter::createBatchableEvent(
        APIEndpoint::Event(), bodyWith(sessionId, stateId), lane, limits.maxEventAge());
    event.metadata.createdAt -= ageSeconds;
    return event;
  }

  // Names of the entries of the queue folder, sorted.
  std::vector<std::string> folderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Sum of the sizes of the ".bevent" files in the queue folder.
  std::int64_t recordBytesOnDisk() const {
    std::int64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
      const auto name = entry.path().filename().string();
      if (name.front() != '.' && entry.path().extension() == ".bevent") {
        total += static_cast<std::int64_t>(entry.file_size());
      }
    }
    return total;
  }

  TestSandbox sandbox;
  DroppedEvents dropped;
  WindowMembership window;
  // The batching limits whose record age makeEvent() stamps (the defaults).
  BatchingConfiguration limits;

 private:
  LogLevel previousLevel_ = LogLevel::info;
};

}  // namespace vernalo::testing
