// Dispatch hot paths: posting to a serial queue, the round trip of a posted block, and sync
// latency.

#include <benchmark/benchmark.h>

#include <atomic>
#include <semaphore>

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
