// Logging a typical typed event: what the app's thread pays (the facade's deep copy of the event,
// then the event service's hold check, admission and hand-off to its queue), beside the bare
// reference of the same deep copy handed to a plain serial queue; and how long until the event's
// queue file is durably written (snapshot, encoding, pipeline, atomic fsync'ed write), beside a
// plain durable write of the same bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include <vernalo/Event.hpp>
#include <vernalo/Value.hpp>
#include <vernalo/VernaloSDK.hpp>

#include "TypicalPurchase.hpp"
#include "core/storage/Storage.hpp"
#include "events/storage/BatchStorage.hpp"
#include "facade/EventService.hpp"
#include "model/EventJson.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/ui/Application.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"
#include "support/events/EventRoad.hpp"
#include "support/pipeline/AlwaysOnline.hpp"

namespace {

using namespace vernalo;
using Clock = std::chrono::steady_clock;

// A typed event as a host builds one: five scalars and a list of one item.
Event typicalEvent() { return Event("ecommerce_purchase", bench::typicalPurchase("T-100234")); }

// The event service over its own client, queue and sandbox, with an open session; every queued
// event is counted when its file is written.
struct Rig {
  Rig() {
    platform::MainLoop::startThread();
    road = testing::openEventRoad(
        {collector.baseUrl(), "tok-bench", &online, gate, &center, &storage, &application, nullptr},
        [this](const BatchableEvent&) {
          {
            std::lock_guard lock(mutex);
            ++written;
            lastWritten = Clock::now();
          }
          changed.notify_all();
        });
    service = testing::makeEventService(road, center);
    service->setEnabled(true);
  }
  ~Rig() { (void)storage.removeAll(); }
  // Waits until `count` events were written in all; the time the last one was.
  Clock::time_point waitForWritten(std::int64_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return written >= count; });
    return lastWritten;
  }
  std::int64_t writtenSoFar() {
    std::lock_guard lock(mutex);
    return written;
  }
  void log(const Event& event) {
    auto copy = model::snapshot(event);
    service->logEvent(EventService::kEventNamePrefix + copy->name(), copy->parameters(), nullptr);
  }

  testing::TestSandbox sandbox;
  test::TestCollector collector;
  testing::AlwaysOnline online;
  platform::NotificationCenter center;
  platform::Application application{center};
  std::shared_ptr<VernaloSessionGate> gate = VernaloSessionGate::create();
  BatchStorageRouter storage{[] {
    return BatchEventStorage::create(BatchStorageConfiguration{}, platform::Sandbox::caches());
  }};
  testing::EventRoad road;
  std::shared_ptr<EventService> service;
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t written = 0;
  Clock::time_point lastWritten;
};

// The caller's thread: snapshot + logEvent, beside snapshot + a bare hand-off of the copy to a
// serial queue. Each batch is timed alone, with the background work of the one before finished,
// in wall time and in the calling thread's own CPU time (what the app's thread really pays; wall
// time also counts being preempted by the SDK's and the machine's other threads).
double threadCpuMicros() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void BM_LogEventCallerThread(benchmark::State& state) {
  Rig rig;
  const Event event = typicalEvent();
  auto bare = platform::DispatchQueue::create("bench.bare");
  std::int64_t logged = 0;
  double hotWall = 0, hotCpu = 0, referenceWall = 0, referenceCpu = 0;
  const auto micros = [](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
  };
  constexpr int kBatch = 8;
  for (auto _ : state) {
    auto wall = Clock::now();
    double cpu = threadCpuMicros();
    for (int i = 0; i < kBatch; ++i) rig.log(event);
    hotWall += micros(Clock::now() - wall);
    hotCpu += threadCpuMicros() - cpu;
    logged += kBatch;
    rig.waitForWritten(logged);

    wall = Clock::now();
    cpu = threadCpuMicros();
    for (int i = 0; i < kBatch; ++i) {
      auto copy = model::snapshot(event);
      bare->async([copy = std::move(copy)] { benchmark::DoNotOptimize(copy); });
    }
    referenceWall += micros(Clock::now() - wall);
    referenceCpu += threadCpuMicros() - cpu;
    bare->sync([] {});
  }
  const double calls = static_cast<double>(logged);
  state.counters["hot_us"] = hotWall / calls;
  state.counters["hot_cpu_us"] = hotCpu / calls;
  state.counters["reference_us"] = referenceWall / calls;
  state.counters["reference_cpu_us"] = referenceCpu / calls;
  state.counters["ratio_cpu"] = hotCpu / referenceCpu;
  state.SetItemsProcessed(logged);
}
BENCHMARK(BM_LogEventCallerThread)->Iterations(250)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From logEvent until the event's queue file is written, one event at a time (median and 90th
// percentile), beside a plain durable write (temp file, fsync, rename, folder fsync) of the bytes
// of one queued event.
void BM_LogEventUntilQueueFile(benchmark::State& state) {
  Rig rig;
  const Event event = typicalEvent();
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto start = Clock::now();
    rig.log(event);
    const auto written = rig.waitForWritten(rig.writtenSoFar() + 1);
    latencies.push_back(std::chrono::duration<double, std::micro>(written - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  const auto bytes = rig.storage.getAllEvents().front().encode().value_or("");

  const auto folder = platform::Sandbox::caches() / "PlainWrites";
  std::filesystem::create_directories(folder);
  std::vector<double> plain;
  for (int n = 0; n < static_cast<int>(latencies.size()); ++n) {
    const auto start = Clock::now();
    const auto target = folder / (std::to_string(n) + ".bevent");
    const auto temporary = folder / (".tmp-" + std::to_string(n));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("write failed");
    }
    ::fsync(fd);
    ::close(fd);
    std::rename(temporary.c_str(), target.c_str());
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dir);
    ::close(dir);
    plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(plain.begin(), plain.end());
  const auto at = [](const std::vector<double>& sorted, double q) {
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
  };
  state.counters["file_p50_us"] = at(latencies, 0.5);
  state.counters["file_p90_us"] = at(latencies, 0.9);
  state.counters["plain_write_p50_us"] = at(plain, 0.5);
  state.counters["ratio_p50"] = at(latencies, 0.5) / std::max(at(plain, 0.5), 1e-9);
}
BENCHMARK(BM_LogEventUntilQueueFile)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The parts of the caller's cost: the facade's deep copy alone, and a bare hand-off of an empty
// block to a serial queue (drained between batches, outside the timing).
void BM_EventSnapshotOnly(benchmark::State& state) {
  const Event event = typicalEvent();
  for (auto _ : state) {
    auto copy = model::snapshot(event);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventSnapshotOnly)->Unit(benchmark::kMicrosecond);

void BM_BareQueueHandOff(benchmark::State& state) {
  auto queue = platform::DispatchQueue::create("bench.handoff");
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) queue->async([] {});
    state.PauseTiming();
    queue->sync([] {});
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_BareQueueHandOff)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same caller's cost through the public API: Vernalo::logEvent (the facade's checks and its one
// copy, then the event service's admission and hand-off) on a started SDK, beside the same bare
// hand-off of one copy to a serial queue.
void BM_PublicLogEventCallerThread(benchmark::State& state) {
  testing::TestSandbox sandbox;
  platform::MainLoop::startThread();
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  test::TestCollector collector;
  collector.answer("/sdk/sessions",
                   test::ScriptedAnswer::reply(200, test::startAnswer("tok", "ses")));
  std::promise<SdkStartState> started;
  Vernalo::shared().start(SdkConfiguration("bench-key", collector.baseUrl(), std::nullopt,
                                           std::nullopt, LogLevel::error),
                          std::nullopt, [&](SdkStartState s) { started.set_value(s); });
  if (started.get_future().get() != SdkStartState::success) {
    state.SkipWithError("start failed");
    return;
  }
  const Event event = typicalEvent();
  auto bare = platform::DispatchQueue::create("bench.bare");
  double wall = 0, cpu = 0, referenceWall = 0, referenceCpu = 0;
  std::int64_t calls = 0;
  constexpr int kBatch = 8;
  for (auto _ : state) {
    auto at = Clock::now();
    double cpuAt = threadCpuMicros();
    for (int i = 0; i < kBatch; ++i) Vernalo::shared().logEvent(event);
    wall += std::chrono::duration<double, std::micro>(Clock::now() - at).count();
    cpu += threadCpuMicros() - cpuAt;

    at = Clock::now();
    cpuAt = threadCpuMicros();
    for (int i = 0; i < kBatch; ++i) {
      auto copy = model::snapshot(event);
      bare->async([copy = std::move(copy)] { benchmark::DoNotOptimize(copy); });
    }
    referenceWall += std::chrono::duration<double, std::micro>(Clock::now() - at).count();
    referenceCpu += threadCpuMicros() - cpuAt;
    bare->sync([] {});
    calls += kBatch;
  }
  const auto n = static_cast<double>(calls);
  state.counters["public_us"] = wall / n;
  state.counters["public_cpu_us"] = cpu / n;
  state.counters["reference_us"] = referenceWall / n;
  state.counters["reference_cpu_us"] = referenceCpu / n;
  state.counters["ratio_cpu"] = cpu / referenceCpu;
  std::promise<void> stopped;
  Vernalo::shared().stop([&] { stopped.set_value(); });
  stopped.get_future().wait_for(std::chrono::seconds(10));
}
BENCHMARK(BM_PublicLogEventCallerThread)
    ->Iterations(250)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
