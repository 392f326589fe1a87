/*
 * Supplies what a pipeline test needs around the code under test: build a request with `post`,
 * mark it with `stamped`, hand a `ResultProbe` completion to a run and wait on the probe. The
 * probe, the token store and the list of kept requests lock what they record, because a run may
 * reach them from another thread while the test polls. The lane registry's fields and the storer
 * have no lock, so set them before a run can use them. `NeighboursTest` creates its fakes afresh
 * for each test and shares their ownership with whatever it builds.
 */
#pragma once
// Shared pieces of the pipeline suites: fakes standing in for the lanes side (kept requests, lane
// registry, foreground window) and the token store, a recording stage, and helpers to build
// requests and wait for a run's result.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/network/RequestPropertyKeys.hpp"
#include "events/lanes/LaneRefresherPort.hpp"
#include "pipeline/NetworkingPipeline.hpp"
#include "pipeline/PipelineNeighbours.hpp"
#include "pipeline/QueuedAnswer.hpp"
#include "pipeline/TokenStore.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::testing {

using namespace std::chrono_literals;

// A POST of `body` to `url`.
inline platform::UrlRequest post(const std::string& url,
                                 std::optional<std::string> body = std::string("{}")) {
  // `url` has to parse, since the result is dereferenced without a check.
  platform::UrlRequest request(*platform::Url::parse(url));
  request.setMethod("POST");
  request.setBody(std::move(body));
  return request;
}

// Works on its own copy, so the caller's request stays unmarked. An empty optional leaves the
// property absent, which is not the same as a zero: `stop` = 0 is still written.
inline platform::UrlRequest stamped(platform::UrlRequest request, std::optional<std::string> lane,
                                    std::optional<std::uint64_t> stop = std::nullopt) {
  if (lane) request.setProperty(kRequestPropertyLane, *lane);
  if (stop) request.setProperty(kRequestPropertyStopFlush, *stop);
  return request;
}

// Collects one run's result.
class ResultProbe {
 public:
  // The closure holds `this`, so the probe must outlive the run. Results are appended rather than
  // overwritten, which lets a test notice a second delivery through `count()`.
  TransportCompletion completion() {
    return [this](TransportResult result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
      thread_ = std::this_thread::get_id();
    };
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return results_.size();
  }
  // Waits (real time) for the first result.
  TransportResult wait() const {
    // The polling happens before the lock is taken because `count()` locks the same non-recursive
    // mutex. On a timeout the expectation fails and a noData error is returned, so `front()` is
    // never called on an empty vector. Later calls return the same first result.
    EXPECT_TRUE(eventually([&] { return count() > 0; }));
    std::lock_guard lock(mutex_);
    return results_.empty() ? TransportResult(std::unexpected(SimplifiedAPIError::noData()))
                            : results_.front();
  }
  // Thread of the latest delivery, or a default id before there is one.
  std::thread::id thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<TransportResult> results_;
  std::thread::id thread_;
};

class FakeTokenStore final : public TokenStoreProtocol {
 public:
  std::optional<std::string> getCurrentToken() const override {
    std::function<void()> hook;
    std::optional<std::string> token;
    {
      std::lock_guard lock(mutex_);
      token = token_;
      // Taking the hook out under the lock leaves null behind, so two reads can't both run it.
      hook = std::exchange(onNextRead_, nullptr);
    }
    // Called with the lock released because a hook may call `set()`, which takes the same mutex.
    // If the store is empty and the hook sets "T", this read still answers nullopt and the next
    // one answers "T".
    if (hook) hook();
    return token;
  }
  void invalidateToken() override {}
  void set(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }
  // Runs once, inside the next read, after the value it answers was taken.
  void onNextRead(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onNextRead_ = std::move(hook);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
  // Mutable because the const read clears it.
  mutable std::function<void()> onNextRead_;
};

class FakeKeptRequests final : public KeptRequestsPort {
 public:
  using Storer = std::function<bool(const platform::UrlRequest&)>;

  bool canKeep(const platform::UrlRequest& request) override {
    // A request with no URL, with another path, or marked to bypass the queue can't be kept.
    return request.url() && request.url()->path() == "/sdk/events" &&
           !VernaloBundleQueueBypass::isMarked(request);
  }
  TransportResult keep(const platform::UrlRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      kept_.push_back(request);
    }
    // The request is already recorded here, so `kept()` also lists one whose storing failed. The
    // storer runs outside the lock and may take its time or call `kept()`.
    if (storer_ && !storer_(request)) return std::unexpected(SimplifiedAPIError::cancelled());
    return TransportAnswer{"", *SyntheticQueuedAnswer::make(request, "kept")};
  }
  // What keeping does besides answering (e.g. writing a queue file); false fails the keep.
  void storeWith(Storer storer) { storer_ = std::move(storer); }
  std::vector<platform::UrlRequest> kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<platform::UrlRequest> kept_;
  Storer storer_;
};

class FakeLaneRegistry final : public LaneRegistryPort {
 public:
  std::optional<std::string> currentId;
  std::optional<PipelineLane> current;
  std::map<std::string, PipelineLane> lanes;
  // The lookup answers nullopt both for an unknown lane and for a known lane stored without a
  // token.
  std::map<std::string, std::optional<std::string>> oldTokens;

  bool isCurrent(const std::optional<std::string>& laneId) override {
    // A missing id on either side counts as current. With `currentId` "cur", the lane "old" gives
    // false, while "cur" and no lane at all give true.
    return !laneId || !currentId || *laneId == *currentId;
  }
  std::optional<PipelineLane> lane(const std::string& laneId) override {
    auto it = lanes.find(laneId);
    if (it == lanes.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> oldLaneToken(const std::string& laneId) override {
    auto it = oldTokens.find(laneId);
    if (it == oldTokens.end()) return std::nullopt;
    return it->second;
  }
  std::optional<PipelineLane> currentLane() override { return current; }
};

// Fakes for the neighbours, handed to what a test builds.
class NeighboursTest : public ManualClockTest {
 protected:
  std::shared_ptr<FakeKeptRequests> kept = std::make_shared<FakeKeptRequests>();
  std::shared_ptr<FakeLaneRegistry> lanes = std::make_shared<FakeLaneRegistry>();
};

}  // namespace vernalo::testing
