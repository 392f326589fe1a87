// Dispatch hot paths: posting to a serial queue, the round trip of a posted block, and sync
// latency; and the round trip after a quiet spell beside a warm one (their ratio) and beside the
// cost of a thread start (a fresh queue's first block, what a queue whose thread had ended paid).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace {

using vernalo::platform::DispatchGroup;
using vernalo::platform::DispatchQueue;
using vernalo::platform::QueueKind;

// Blocks posted back to back, drained at the end: posting throughput of a serial queue.
void BM_SerialAsyncThroughput(benchmark::State& state) {
  auto queue = DispatchQueue::create("bench.serial");
  std::atomic<long> ran{0};
  for (auto _ : state) {
    queue->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
  }
  queue->sync([] {});
  state.SetItemsProcessed(ran.load());
}
BENCHMARK(BM_SerialAsyncThroughput);

// One block posted and waited for: the latency of a wake-up of the queue's thread and back.
void BM_SerialAsyncRoundTrip(benchmark::State& state) {
  auto queue = DispatchQueue::create("bench.roundtrip");
  std::binary_semaphore back(0);
  for (auto _ : state) {
    queue->async([&back] { back.release(); });
    back.acquire();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialAsyncRoundTrip);

using Seconds = std::chrono::duration<double>;

// One block posted to `queue` and waited for; its real time.
Seconds roundTrip(DispatchQueue& queue) {
  std::binary_semaphore back(0);
  auto start = std::chrono::steady_clock::now();
  queue.async([&back] { back.release(); });
  back.acquire();
  return std::chrono::steady_clock::now() - start;
}

Seconds median(std::vector<Seconds> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// Each iteration leaves a serial queue alone for range(0) seconds of real time (past the 5 s after
// which a queue's thread used to end), then times one round trip; the median of warm round trips on
// the same queue just before is the reference. Only the round trips are timed.
void BM_SerialRoundTripAfterIdle(benchmark::State& state) {
  const auto idle = std::chrono::seconds(state.range(0));
  auto queue = DispatchQueue::create("bench.idle");
  roundTrip(*queue);  // the queue's thread exists from here on
  Seconds idleTotal{0};
  Seconds warmTotal{0};
  for (auto _ : state) {
    std::vector<Seconds> warm;
    for (int i = 0; i < 201; ++i) warm.push_back(roundTrip(*queue));
    warmTotal += median(std::move(warm));
    std::this_thread::sleep_for(idle);
    Seconds afterIdle = roundTrip(*queue);
    idleTotal += afterIdle;
    state.SetIterationTime(afterIdle.count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idle_us"] = idleTotal.count() / n * 1e6;
  state.counters["warm_us"] = warmTotal.count() / n * 1e6;
  state.counters["idle_over_warm"] = idleTotal / warmTotal;
}
BENCHMARK(BM_SerialRoundTripAfterIdle)
    ->Arg(10)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A fresh queue's first round trip: a thread start. Beside it the warm median, as above.
void BM_SerialRoundTripOnAFreshQueue(benchmark::State& state) {
  Seconds coldTotal{0};
  auto warmQueue = DispatchQueue::create("bench.warm");
  std::vector<Seconds> warm;
  for (auto _ : state) {
    auto queue = DispatchQueue::create("bench.fresh");
    Seconds cold = roundTrip(*queue);
    coldTotal += cold;
    state.SetIterationTime(cold.count());
    warm.push_back(roundTrip(*warmQueue));
  }
  const double fresh = coldTotal.count() / static_cast<double>(state.iterations());
  const double warmMedian = median(std::move(warm)).count();
  state.counters["fresh_us"] = fresh * 1e6;
  state.counters["warm_us"] = warmMedian * 1e6;
  state.counters["fresh_over_warm"] = fresh / warmMedian;
}
BENCHMARK(BM_SerialRoundTripOnAFreshQueue)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SerialSyncLatency(benchmark::State& state) {
  auto queue = DispatchQueue::create("bench.sync");
  long value = 0;
  for (auto _ : state) {
    value = queue->sync([&value] { return value + 1; });
  }
  benchmark::DoNotOptimize(value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SerialSyncLatency);

// A group of 64 blocks on a concurrent queue, waited for.
void BM_ConcurrentGroupOf64(benchmark::State& state) {
  auto queue = DispatchQueue::create("bench.concurrent", QueueKind::concurrent);
  for (auto _ : state) {
    DispatchGroup group;
    for (int i = 0; i < 64; ++i) group.async(*queue, [] {});
    group.wait();
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ConcurrentGroupOf64);

}  // namespace
