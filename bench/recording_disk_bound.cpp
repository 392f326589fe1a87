// Disk held by screen recording while the collection service refuses every upload: ten minutes of
// screenshot frames at the highest capture rate (one per 60 Hz display refresh), each record 64 KB,
// buffered by the record store and flushed into the current lane's queue once a second, with the
// lane's drain controller running its size trigger, caps passes and periodic flush on a manual
// clock. Every upload is answered 503.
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
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/ManualClock.hpp"
#include "recording/store/VernaloScreenRecordingRecordStore.hpp"
#include "recording/upload/VernaloRecordingsInFlight.hpp"
#include "recording/upload/VernaloScreenRecordingDrainController.hpp"
#include "support/common/TestSandbox.hpp"

namespace {

using namespace vernalo;
namespace fs = std::filesystem;

constexpr int kFramesPerSecond = 60;
constexpr int kSeconds = 600;
constexpr std::size_t kImageBytes = 64 * 1024;

// A collection service that refuses every upload: 503, answered on another thread.
class RefusingCollector : public VernaloScreenRecordingShotsSender {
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

void BM_RecordingDiskBoundWhileRefused(benchmark::State& state) {
  for (auto _ : state) {
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Clock::install(clock);
    {
      testing::TestSandbox sandbox;
      VernaloUUIDv7 ids;
      VernaloRecordStoreRegistry registry(ids);
      VernaloScreenRecordingTelemetry telemetry;
      VernaloRecordingsInFlight recordingsInFlight;
      RefusingCollector collector;
      const VernaloLane lane{"https://collect.example.com", "key"};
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
          *store, collector, telemetry, recordingsInFlight, std::move(options));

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

      const auto step = std::chrono::duration_cast<platform::Clock::Duration>(
          std::chrono::duration<double>(1.0 / kFramesPerSecond));
      std::int64_t ms = 1'760'000'000'000;
      std::uintmax_t bufferBytes = 0;
      for (int second = 0; second < kSeconds; ++second) {
        for (int n = 0; n < kFramesPerSecond; ++n) {
          store->bufferRecord(frame(ms), {"0190a000-0000-7000-8000-0000000000aa"});
          ms += 1000 / kFramesPerSecond;
          clock->advance(step);
        }
        store->io().sync([] {});
        if (second == 0) bufferBytes = bytesUnder(store->bufferURL());
        store->flushBufferToQueue();
        store->io().sync([] {});
        platform::DispatchQueue::global(platform::Qos::utility).syncBarrier([] {});
        store->io().sync([] {});
        measure();
      }
      drain->close();
      store->close();
      store->io().sync([] {});
      platform::DispatchQueue::global(platform::Qos::utility).syncBarrier([] {});

      const double cap = static_cast<double>(VernaloScreenRecordingDrainController::kMaxBytes);
      state.counters["peak_bytes"] = static_cast<double>(peak);
      state.counters["cap_bytes"] = cap;
      state.counters["buffer_bytes"] = static_cast<double>(bufferBytes);
      state.counters["ratio"] =
          static_cast<double>(peak) / (cap + static_cast<double>(bufferBytes));
      state.counters["uploads_refused"] = collector.uploads.load();
      state.counters["evicted"] = static_cast<double>(telemetry.counter(
          VernaloScreenRecordingTelemetry::Metric::recordsDropped, {{"reason", "byte_cap"}}));
    }
    platform::Clock::uninstall();
  }
}
BENCHMARK(BM_RecordingDiskBoundWhileRefused)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
