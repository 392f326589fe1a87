// Disk held by screen recording while the collection service refuses every upload: ten minutes of
// screenshot frames at the highest capture rate (one per 60 Hz display refresh), each record 64 KB,
// buffered by the record store and flushed into the current lane's queue once a second, with the
// lane's drain controller running its size trigger, caps passes and periodic flush on a manual
// clock. Every upload is answered 503: by the test collection server on 127.0.0.1 through the real
// shots uploader (whose retries wait on the manual clock while frames keep coming), and, for the
// controller alone, by a sender that refuses each upload at once.
//
// The clock moves as an app's does at 60 Hz: the store's and the drain's work of one second (file
// writes, listings, reads, deletions, a refused upload's answer) is done before the next second's
// frames come, both before the flush and after it. Only what waits for the clock itself (an
// upload's next attempt after a retry wait, the periodic flush) waits for the frames to move it.
// Without that pacing the run would bring frames many times faster than the passes' real work can
// follow, which no app at 60 Hz does.
//
// The bare reference is the bound the store's caps promise: the byte cap plus one buffer (the
// records of one flush, which arrive before the caps pass that evicts them). Reported: the peak
// of the bytes under "screenrecording" (sampled as each flush reports its records, before any pass
// runs, and after every second), the cap, the buffer, and "ratio" = peak / (cap + buffer); the goal
// is at most 1.
//
// Run with TMPDIR on a memory file system (/dev/shm) so the 2.3 GB of writes measure the controller
// and not the disk.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "pipeline/RequestInterceptors.hpp"
#include "pipeline/Transport.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/ManualClock.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "recording/upload/VernaloPlatformShotsUploader.hpp"
#include "recording/upload/VernaloRecordingsInFlight.hpp"
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

namespace {

using namespace vernalo;
namespace fs = std::filesystem;

constexpr int kFramesPerSecond = 60;
constexpr int kSeconds = 600;
constexpr std::size_t kImageBytes = 64 * 1024;

// A sender that refuses every upload at once: 503, answered on another thread.
class RefusingSender : public VernaloScreenRecordingShotsSender {
 public:
  void send(VernaloShotsUpload, SendAnswered onSendAnswered, Settled onSettled) override {
    ++uploads;
    platform::DispatchQueue::global(platform::Qos::utility)
        .async([onSendAnswered = std::move(onSendAnswered), onSettled = std::move(onSettled)] {
          onSendAnswered();
          onSettled({VernaloShotsAnswer::status(503), 1});
        });
  }
  void abandon() override {}
  std::atomic<int> uploads{0};
};

// What takes real time on the road of the collector run's uploads: an upload being built and
// posted, an attempt on the wire. The run waits for it before the clock moves on; an upload whose
// last attempt was answered and which has not settled waits for its retry, which only the clock
// brings.
class UploadWatch {
 public:
  void sent() {
    change([&] {
      ++outstanding_;
      answered_ = false;
    });
  }
  void settled() {
    change([&] { --outstanding_; });
  }
  void attemptStarted() {
    change([&] { ++onTheWire_; });
  }
  void attemptEnded() {
    change([&] {
      --onTheWire_;
      answered_ = true;
    });
  }

  // Waits while an upload's real work is under way, then tells whether an upload is outstanding:
  // its last attempt was answered and it waits for its retry, which only the clock brings.
  bool waitsForClock() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return outstanding_ == 0 || (onTheWire_ == 0 && answered_); });
    return outstanding_ > 0;
  }

 private:
  template <class F>
  void change(F&& apply) {
    {
      std::lock_guard guard(lock_);
      apply();
    }
    changed_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  int outstanding_ = 0;
  int onTheWire_ = 0;
  bool answered_ = false;
};

// The collector run's base transport, telling the watch when an attempt goes out and when its
// answer has been handled (a retry scheduled, or the upload settled).
class WatchedTransport final : public TransportProtocol {
 public:
  WatchedTransport(std::shared_ptr<TransportProtocol> inner, UploadWatch& watch)
      : inner_(std::move(inner)), watch_(watch) {}
  void send(platform::UrlRequest request, TransportCallbacks callbacks) override {
    watch_.attemptStarted();
    auto completion = std::move(callbacks.completion);
    callbacks.completion = [completion = std::move(completion),
                            &watch = watch_](TransportResult result) {
      completion(std::move(result));
      watch.attemptEnded();
    };
    inner_->send(std::move(request), std::move(callbacks));
  }

 private:
  std::shared_ptr<TransportProtocol> inner_;
  UploadWatch& watch_;
};

// The uploader of the collector run, telling the watch when an upload starts and when the drain
// has taken its settlement.
class WatchedSender final : public VernaloScreenRecordingShotsSender {
 public:
  WatchedSender(VernaloScreenRecordingShotsSender& inner, UploadWatch& watch)
      : inner_(inner), watch_(watch) {}
  void send(VernaloShotsUpload upload, SendAnswered onSendAnswered, Settled onSettled) override {
    watch_.sent();
    inner_.send(std::move(upload), std::move(onSendAnswered),
                [onSettled = std::move(onSettled), &watch = watch_](VernaloShotsSettlement s) {
                  onSettled(std::move(s));
                  watch.settled();
                });
  }
  void abandon() override { inner_.abandon(); }

 private:
  VernaloScreenRecordingShotsSender& inner_;
  UploadWatch& watch_;
};

class FixedToken final : public TokenStoreProtocol {
 public:
  std::optional<std::string> getCurrentToken() const override { return "token"; }
  void invalidateToken() override {}
};

// The collector's lane as the only, old, lane.
class CollectorLane final : public LaneRegistryPort {
 public:
  explicit CollectorLane(VernaloLane lane) : lane_(std::move(lane)) {}
  bool isCurrent(const std::optional<std::string>& laneId) override { return !laneId; }
  std::optional<PipelineLane> lane(const std::string& laneId) override {
    if (laneId != lane_.id()) return std::nullopt;
    return PipelineLane{lane_.endpoint, lane_.appKey};
  }
  std::optional<std::string> oldLaneToken(const std::string&) override { return "token"; }
  std::optional<PipelineLane> currentLane() override { return std::nullopt; }

 private:
  VernaloLane lane_;
};

std::uintmax_t bytesUnder(const fs::path& folder) {
  std::uintmax_t total = 0;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const auto size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

VernaloScreenRecordingEnvelope frame(std::int64_t ms) {
  static const std::string image = "data:image/jpeg;base64," + std::string(kImageBytes, 'A');
  VernaloScreenRecordingEnvelope envelope;
  envelope.windowId = "0190a000-0000-7000-8000-000000000001";
  envelope.mode = "screenshot";
  json::Json wireframe{{"id", 1},        {"x", 0},        {"y", 0},
                       {"width", 390},   {"height", 844}, {"type", "screenshot"},
                       {"base64", image}};
  envelope.events.push_back({2, json::Json{{"wireframes", json::Json::array({wireframe})}}, ms});
  return envelope;
}

// Ten minutes of frames into `lane`'s queue, drained through `sender`; `uploads` counts them.
// `waitsForClock` waits while the sender's real work is under way and tells whether an upload then
// waits for the clock (see UploadWatch); a sender that answers on the work queue needs none.
void tenMinutes(
    benchmark::State& state, const std::shared_ptr<platform::ManualClock>& clock,
    const VernaloLane& lane, VernaloScreenRecordingShotsSender& sender,
    const std::function<int()>& uploads,
    const std::function<bool()>& waitsForClock = [] { return false; }) {
  testing::TestSandbox sandbox;
  VernaloUUIDv7 ids;
  VernaloRecordStoreRegistry registry(ids);
  auto telemetry = std::make_shared<VernaloScreenRecordingTelemetry>();
  VernaloRecordingsInFlight recordingsInFlight;
  auto store = VernaloScreenRecordingRecordStore::create(
      registry, telemetry, [] { return VernaloScreenRecordingMode::screenshot; },
      [] {
        return VernaloHostSessionStamp{"host-1", false};
      },
      [](VernaloScreenRecordingRecordStore::SampleCompletion completion) {
        completion(std::string(R"({"battery":0.5,"timestamp":1760000000000})"));
      },
      VernaloStateSampleClock{
          [clock] { return std::chrono::duration<double>(clock->uptime()).count(); },
          [clock](double delay, std::function<void()> fire) {
            clock->scheduleAfter(std::chrono::duration_cast<platform::Clock::Duration>(
                                     std::chrono::duration<double>(delay)),
                                 std::move(fire));
          }},
      [] { return std::optional<std::string>(); }, lane, sandbox.root());
  store->prepare();
  const auto base = store->baseURL();

  VernaloScreenRecordingDrainController::Options options;
  options.uploadAllowed = [] { return true; };
  options.settings = [] { return VernaloUploadSettings{}; };
  options.isMetered = [] { return std::optional<bool>(false); };
  options.isOffline = [] { return false; };
  options.batchingEnabled = [] { return false; };
  options.lane = lane.id();
  options.runsCaps = true;
  auto drain = VernaloScreenRecordingDrainController::create(
      store,
      // The sender is the caller's and outlives the drain's every step (the run waits for them).
      std::shared_ptr<VernaloScreenRecordingShotsSender>(std::shared_ptr<void>(), &sender),
      telemetry, recordingsInFlight, std::move(options));

  std::mutex peakLock;
  std::uintmax_t peak = 0;
  auto measure = [&] {
    const auto bytes = bytesUnder(base);
    std::lock_guard guard(peakLock);
    peak = std::max(peak, bytes);
  };
  // On the store's queue, after a flush moved its records and before any pass runs.
  store->setRecordsQueuedObserver([&, weak = std::weak_ptr(drain)](int n) {
    measure();
    if (auto live = weak.lock()) live->onRecordsQueued(n);
  });
  store->setCapsDueObserver([weak = std::weak_ptr(drain)] {
    if (auto live = weak.lock()) live->startCapsPass();
  });

  // Lets the second's work run out: the store's queue, the work queue (pass starts, a refusing
  // sender's answers, periodic flushes) and the sender's real work, until no pass is under way or
  // the one under way waits for the clock.
  auto& work = platform::DispatchQueue::global(platform::Qos::utility);
  auto settle = [&] {
    for (;;) {
      store->io().sync([] {});
      work.syncBarrier([] {});
      store->io().sync([] {});
      if (!drain->isPassRunning() || waitsForClock()) return;
    }
  };

  const auto step = std::chrono::duration_cast<platform::Clock::Duration>(
      std::chrono::duration<double>(1.0 / kFramesPerSecond));
  // Captured now, as frames are: the age cap keeps its hands off.
  std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock->now().time_since_epoch())
          .count();
  std::uintmax_t bufferBytes = 0;
  for (int second = 0; second < kSeconds; ++second) {
    for (int n = 0; n < kFramesPerSecond; ++n) {
      store->bufferRecord(frame(ms), {"0190a000-0000-7000-8000-0000000000aa"});
      ms += 1000 / kFramesPerSecond;
      clock->advance(step);
    }
    settle();
    if (second == 0) bufferBytes = bytesUnder(store->bufferURL());
    store->flushBufferToQueue();
    settle();
    measure();
  }
  drain->close();
  store->close();
  store->io().sync([] {});
  work.syncBarrier([] {});

  const double cap = static_cast<double>(VernaloScreenRecordingDrainController::kMaxBytes);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["cap_bytes"] = cap;
  state.counters["buffer_bytes"] = static_cast<double>(bufferBytes);
  state.counters["ratio"] = static_cast<double>(peak) / (cap + static_cast<double>(bufferBytes));
  state.counters["uploads_refused"] = uploads();
  for (const char* reason : {"byte_cap", "count_cap", "age_cap"}) {
    state.counters[std::string("evicted_") + reason] = static_cast<double>(telemetry->counter(
        VernaloScreenRecordingTelemetry::Metric::recordsDropped, {{"reason", reason}}));
  }
}

void BM_RecordingDiskBoundWhileCollectorRefuses(benchmark::State& state) {
  for (auto _ : state) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    {
      test::TestCollector collector;
      collector.answerOtherwise(test::ScriptedAnswer::reply(503));
      const VernaloLane lane{collector.baseUrl(), "key"};
      auto lanes = std::make_shared<CollectorLane>(lane);
      auto gate = VernaloSessionGate::create(std::make_shared<FixedToken>(), lanes);
      UploadWatch watch;  // outlives the uploader and its transports
      VernaloPlatformShotsUploader::Port port;
      port.baseTransport =
          [&watch](const std::optional<VernaloLane>&) -> std::shared_ptr<TransportProtocol> {
        return std::make_shared<WatchedTransport>(
            std::make_shared<URLSessionTransport>(
                std::string_view("bench"), std::nullopt,
                URLSessionTransport::configured(platform::UrlSessionConfiguration{})),
            watch);
      };
      port.applyResponse = [](const std::string&) {};
      port.stops = [] { return std::uint64_t{0}; };
      port.permitsSend = [](const platform::UrlRequest&) { return true; };
      port.interceptors = VernaloPlatformShotsUploader::defaultInterceptors(
          std::make_shared<NetworkingPipelineMetrics>(), gate, lanes);
      auto uploader = VernaloPlatformShotsUploader::forLane(lane, false, port, std::nullopt);
      WatchedSender sender(*uploader, watch);
      tenMinutes(
          state, clock, lane, sender, [&] { return static_cast<int>(collector.requestCount()); },
          [&] { return watch.waitsForClock(); });
    }
    platform::Clock::uninstall();
  }
}
BENCHMARK(BM_RecordingDiskBoundWhileCollectorRefuses)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RecordingDiskBoundWhileRefusedAtOnce(benchmark::State& state) {
  for (auto _ : state) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    {
      RefusingSender sender;
      tenMinutes(state, clock, VernaloLane{"https://collect.example.com", "key"}, sender,
                 [&] { return sender.uploads.load(); });
    }
    platform::Clock::uninstall();
  }
}
BENCHMARK(BM_RecordingDiskBoundWhileRefusedAtOnce)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
