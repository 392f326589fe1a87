// Dispatch hot paths: posting to a serial queue, the round trip of a posted block, and sync
// latency; and the round trip after a quiet spell beside warm ones (their ratios) and beside the
// cost of a thread start (a fresh queue's first block, what a queue whose thread had ended paid).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

// Median of `count` round trips made by `once`, each after `rest` of real time without work (zero:
// back to back).
template <class RoundTrip>
Seconds medianRoundTrip(RoundTrip& once, int count, std::chrono::microseconds rest) {
  std::vector<Seconds> samples;
  for (int i = 0; i < count; ++i) {
    if (rest.count() > 0) std::this_thread::sleep_for(rest);
    samples.push_back(once());
  }
  return median(std::move(samples));
}

// Keeps the calling thread's CPU busy for `span`: the caller is awake and warm before it posts, so
// a round trip after it times the queue's own wake-up, not the caller's.
void busyFor(std::chrono::microseconds span) {
  auto until = std::chrono::steady_clock::now() + span;
  volatile long spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;
}

// Each iteration leaves a serial queue alone for range(0) seconds of real time, then times one
// round trip (its real time is the iteration's). Beside it, on the same queue just before, two
// warm references:
// - "parked": the median of round trips made 1 ms apart. The queue's thread has gone back to its
//   futex wait before each one, as between any two blocks that do not come back to back; this is
//   the honest warm figure for a queue that is woken, and the path an idle queue takes too.
// - "pingpong": the median of round trips made back to back, where the thread and the caller keep
//   their CPUs busy and barely park: a hot loop, not what a queue used now and then pays.
// With range(1) != 0 the caller spins 1 ms before the timed round trip after the quiet spell, so
// that figure is the queue thread's wake-up alone, not the caller's own wake from its sleep.
template <class RoundTrip>
void idleBesideWarm(benchmark::State& state, RoundTrip once, bool warmCaller) {
  const auto idle = std::chrono::seconds(state.range(0));
  once();  // the thread exists from here on
  Seconds idleTotal{0};
  Seconds parkedTotal{0};
  Seconds pingPongTotal{0};
  for (auto _ : state) {
    pingPongTotal += medianRoundTrip(once, 201, std::chrono::microseconds(0));
    parkedTotal += medianRoundTrip(once, 51, std::chrono::microseconds(1000));
    std::this_thread::sleep_for(idle);
    if (warmCaller) busyFor(std::chrono::microseconds(1000));
    Seconds afterIdle = once();
    idleTotal += afterIdle;
    state.SetIterationTime(afterIdle.count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idle_us"] = idleTotal.count() / n * 1e6;
  state.counters["parked_us"] = parkedTotal.count() / n * 1e6;
  state.counters["pingpong_us"] = pingPongTotal.count() / n * 1e6;
  state.counters["idle_over_parked"] = idleTotal / parkedTotal;
  state.counters["idle_over_pingpong"] = idleTotal / pingPongTotal;
}

void BM_SerialRoundTripAfterIdle(benchmark::State& state) {
  auto queue = DispatchQueue::create("bench.idle");
  idleBesideWarm(
      state, [&queue] { return roundTrip(*queue); }, state.range(1) != 0);
}
BENCHMARK(BM_SerialRoundTripAfterIdle)
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The bare reference for the figures above: a plain thread parked on a condition variable (what a
// serial queue's thread does between blocks), woken for one block after the same quiet spell, with
// its parked and ping-pong medians. Where the queue's idle figure is this one's, the cost of a
// round trip after a quiet spell is the system's wake-up of a thread whose CPU went idle, not the
// queue's.
class BareParkedThread {
 public:
  BareParkedThread()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          for (;;) {
            cv_.wait(lock, [this] { return posted_ || stopping_; });
            if (stopping_) return;
            posted_ = false;
            lock.unlock();
            back_.release();
            lock.lock();
          }
        }) {}
  ~BareParkedThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  Seconds roundTrip() {
    auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      posted_ = true;
    }
    cv_.notify_one();
    back_.acquire();
    return std::chrono::steady_clock::now() - start;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool posted_ = false;
  bool stopping_ = false;
  std::binary_semaphore back_{0};
  std::thread thread_;
};

void BM_BareThreadRoundTripAfterIdle(benchmark::State& state) {
  BareParkedThread bare;
  idleBesideWarm(
      state, [&bare] { return bare.roundTrip(); }, false);
}
BENCHMARK(BM_BareThreadRoundTripAfterIdle)
    ->Args({10, 0})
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
