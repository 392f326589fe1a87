// What a started SDK costs a host while nothing happens: how often each of its threads wakes.
// A host process (a forked child over the public API) starts against a lean collector on
// loopback, logs a few events, asks for their upload and waits until they were delivered and the
// start's own work has settled; then it reads every thread's voluntary context switches from
// /proc/self/task at the start and at the end of a quiet window (2 minutes by default: a 10 s
// window cannot tell a thread that wakes once a minute from one that wakes twice). Beside the
// SDK's threads a bare reference thread in the same process waits on a condition variable with a
// one-minute timeout, the most a thread of the SDK may wake at idle.
//
// Counters:
//   worst_wakes_per_min       the SDK thread that woke most in the window, per minute
//   reference_wakes_per_min   the reference thread, per minute (about 1)
//   worst_over_reference      the first over the second: at most 1 meets the goal
//   threads                   the SDK's threads alive through the whole window
//   window_s                  the window, in seconds
// The label names each thread that woke in the window with its wake-ups per minute.

#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include <vernalo/VernaloSDK.hpp>

#include "ForkedRun.hpp"
#include "HostProcess.hpp"
#include "LeanCollector.hpp"
#include "TypicalPurchase.hpp"
#include "support/common/ThreadSwitches.hpp"

namespace {

using namespace vernalo;
using bench::LeanCollector;
using namespace std::chrono_literals;

constexpr int kEvents = 5;
constexpr std::size_t kMaxThreads = 48;
// Before the window: the start's own delayed work (its look at pending events, the threads that a
// burst started and that end after their idle time) has run.
constexpr auto kSettle = 15s;

struct ThreadFigure {
  char name[16];
  long wakes;
};

struct Figures {
  bool ran;
  int threads;
  double seconds;
  long referenceWakes;
  ThreadFigure perThread[kMaxThreads];
};

// The host: start, a few events delivered, the settling, then the window.
Figures idleHost(const std::filesystem::path& root, const LeanCollector& collector,
                 std::chrono::seconds window) {
  Figures figures{};
  if (!bench::startAndWait(bench::hostUnder(root, collector.baseUrl(), LogLevel::warning), 60s)) {
    return figures;
  }
  auto& sdk = Vernalo::shared();
  for (int n = 0; n < kEvents; ++n) {
    sdk.logEvent("bench_idle", bench::typicalPurchase(LeanCollector::marker(n)));
  }
  // A flush that meets a running upload is skipped: ask again while nothing arrived.
  const auto deliveredBy = std::chrono::steady_clock::now() + 60s;
  while (collector.tally().delivered.load() < kEvents &&
         std::chrono::steady_clock::now() < deliveredBy) {
    sdk.flushBatchRequests();
    std::this_thread::sleep_for(500ms);
  }
  if (collector.tally().delivered.load() < kEvents) return figures;
  std::this_thread::sleep_for(kSettle);

  // The reference: a bare thread whose wait ends once a minute.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::atomic<long> referenceTid{0};
  std::thread reference([&] {
    referenceTid.store(::syscall(SYS_gettid));
    std::unique_lock lock(mutex);
    while (!done) wake.wait_for(lock, 60s);
  });
  while (referenceTid.load() == 0) std::this_thread::yield();
  const long self = ::syscall(SYS_gettid);  // this waiting thread is the benchmark's

  const auto before = vernalo::testing::sampleThreadSwitches();
  const auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const auto after = vernalo::testing::sampleThreadSwitches();
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_all();
  reference.join();

  for (const auto& [tid, sample] : after) {
    const auto start = before.find(tid);
    if (start == before.end()) continue;  // not alive through the whole window
    const long wakes = sample.voluntary - start->second.voluntary;
    if (tid == referenceTid.load()) {
      figures.referenceWakes = wakes;
      continue;
    }
    if (tid == self || figures.threads == static_cast<int>(kMaxThreads)) continue;
    ThreadFigure& figure = figures.perThread[figures.threads++];
    std::snprintf(figure.name, sizeof figure.name, "%s", sample.name.c_str());
    figure.wakes = wakes;
  }
  figures.ran = true;
  return figures;
}

void BM_IdleWakeups(benchmark::State& state) {
  const auto window = std::chrono::seconds(state.range(0));
  if (!bench::isSingleThreaded()) {
    state.SkipWithError("the benchmark process must be single-threaded to fork its cases");
    return;
  }
  for (auto _ : state) {
    LeanCollector collector(kEvents);
    const auto root = bench::caseFolder("vernalo-idle");
    const auto figures =
        bench::runForked<Figures>([&] { return idleHost(root, collector, window); }, window + 180s);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    if (!figures || !figures->ran) {
      state.SkipWithError("the host did not start, deliver its events or finish its window");
      return;
    }
    const double minutes = figures->seconds / 60.0;
    double worst = 0;
    std::string label;
    for (int i = 0; i < figures->threads; ++i) {
      const ThreadFigure& thread = figures->perThread[i];
      const double perMinute = static_cast<double>(thread.wakes) / minutes;
      worst = std::max(worst, perMinute);
      if (thread.wakes == 0) continue;
      char part[64];
      std::snprintf(part, sizeof part, "%s%s=%.1f", label.empty() ? "" : " ", thread.name,
                    perMinute);
      label += part;
    }
    const double reference = static_cast<double>(figures->referenceWakes) / minutes;
    state.counters["worst_wakes_per_min"] = worst;
    state.counters["reference_wakes_per_min"] = reference;
    state.counters["worst_over_reference"] = reference > 0 ? worst / reference : worst;
    state.counters["threads"] = figures->threads;
    state.counters["window_s"] = figures->seconds;
    state.SetLabel(label.empty() ? "no thread woke" : label);
  }
}
BENCHMARK(BM_IdleWakeups)->Arg(120)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
