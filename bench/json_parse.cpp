// Parsing one object with many members: the kit's parse() (order kept, linear in the input) beside
// the library's plain parse into its sorted map (the bare reference, which keeps no order).
// "members" (per second) staying flat from 10k to 1M members shows the time is linear; "ratio" is
// the kit over the reference. The library's own order-keeping parse, quadratic in the member count,
// runs at 10k members only, for comparison.

#include <benchmark/benchmark.h>

#include <string>

#include "Interleaved.hpp"
#include "json/Json.hpp"

namespace {

std::string wideObject(std::int64_t members) {
  std::string text = "{";
  for (std::int64_t i = 0; i < members; ++i) {
    if (i > 0) text += ',';
    text += "\"k";
    text += std::to_string(i);
    text += "\":";
    text += std::to_string(i % 1000);
  }
  text += '}';
  return text;
}

// Parses the object of state.range(0) members with `parse` each iteration; "members" (parsed per
// second) is flat across sizes when the time is linear in the member count.
template <class Parse>
void parseWide(benchmark::State& state, Parse parse) {
  const std::string text = wideObject(state.range(0));
  for (auto _ : state) {
    auto doc = parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.counters["members"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void wideSizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
}

void BM_ParseWideObject(benchmark::State& state) {
  parseWide(state, [](const std::string& text) { return vernalo::json::parse(text).value(); });
}
BENCHMARK(BM_ParseWideObject)->Apply(wideSizes);

void BM_ParseWideObjectMapReference(benchmark::State& state) {
  parseWide(state, [](const std::string& text) { return nlohmann::json::parse(text); });
}
BENCHMARK(BM_ParseWideObjectMapReference)->Apply(wideSizes);

void BM_ParseWideObjectVsMapReference(benchmark::State& state) {
  const std::string text = wideObject(state.range(0));
  vernalo::bench::interleaved(
      state, 1,
      [&] {
        auto doc = vernalo::json::parse(text);
        benchmark::DoNotOptimize(doc);
      },
      [&] {
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
      });
}
BENCHMARK(BM_ParseWideObjectVsMapReference)->Apply(wideSizes);

void BM_ParseWideObjectOrderedLibrary(benchmark::State& state) {
  parseWide(state, [](const std::string& text) { return nlohmann::ordered_json::parse(text); });
}
BENCHMARK(BM_ParseWideObjectOrderedLibrary)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
