#pragma once
// A hot path timed beside its bare reference in the same run: each iteration runs a batch of the
// one, then a batch of the other, so both see the same machine state. Reports the time per call of
// each (microseconds) and their ratio (hot / reference).

#include <benchmark/benchmark.h>

#include <chrono>
#include <type_traits>

namespace vernalo::bench {

inline void report(benchmark::State& state, int batch, std::chrono::steady_clock::duration hotTime,
                   std::chrono::steady_clock::duration referenceTime) {
  const double calls = static_cast<double>(state.iterations()) * batch;
  const double hotUs = std::chrono::duration<double, std::micro>(hotTime).count() / calls;
  const double referenceUs =
      std::chrono::duration<double, std::micro>(referenceTime).count() / calls;
  state.counters["hot_us"] = hotUs;
  state.counters["reference_us"] = referenceUs;
  state.counters["ratio"] = hotUs / referenceUs;
}

// `prepare` runs untimed before each call of the hot path (the inputs production hands it fresh).
// A hot path that returns a steady-clock duration times itself (work it hands to another thread,
// timed there, without the hand-over's waits); any other is timed around the call.
template <class Prepare, class Hot, class Reference>
void interleavedPrepared(benchmark::State& state, int batch, Prepare&& prepare, Hot&& hot,
                         Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  Clock::duration hotTime{};
  Clock::duration referenceTime{};
  for (auto _ : state) {
    Clock::duration batchTime{};
    for (int i = 0; i < batch; ++i) {
      prepare();
      if constexpr (std::is_same_v<std::invoke_result_t<Hot&>, Clock::duration>) {
        batchTime += hot();
      } else {
        const auto start = Clock::now();
        hot();
        batchTime += Clock::now() - start;
      }
    }
    const auto middle = Clock::now();
    for (int i = 0; i < batch; ++i) reference();
    hotTime += batchTime;
    referenceTime += Clock::now() - middle;
  }
  report(state, batch, hotTime, referenceTime);
}

template <class Hot, class Reference>
void interleaved(benchmark::State& state, int batch, Hot&& hot, Reference&& reference) {
  using Clock = std::chrono::steady_clock;
  Clock::duration hotTime{};
  Clock::duration referenceTime{};
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < batch; ++i) hot();
    const auto middle = Clock::now();
    for (int i = 0; i < batch; ++i) reference();
    hotTime += middle - start;
    referenceTime += Clock::now() - middle;
  }
  report(state, batch, hotTime, referenceTime);
}

}  // namespace vernalo::bench
