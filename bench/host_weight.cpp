// What linking the SDK costs a host: each iteration starts an empty program, an empty C++ program
// and a host that links libVernaloSDK.so (bench/hosts/), one after the other, and waits for each.
// Reports, per start, the wall time of each (milliseconds), the processor time each used (user +
// system, milliseconds: less sensitive than the wall time to a machine shared with other work) and
// their peak resident memory (MiB), all from the kernel's accounting of the child, and what the SDK
// adds to each.
// - BM_HostWeight: a host that does not use the SDK yet (idle).
// - BM_HostWeightAfterFirstRequest: a host that makes one request through the platform's URL
//   session (to a closed port) and exits; curl is loaded then, as it is once the SDK is started.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

struct Run {
  double milliseconds = 0;
  double cpuMilliseconds = 0;
  double residentMiB = 0;
};

double toMilliseconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
}

// Starts `program`, waits for it; aborts the benchmark when it cannot run or fails.
Run runOnce(benchmark::State& state, const char* program) {
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  char* arguments[] = {const_cast<char*>(program), nullptr};
  if (posix_spawn(&child, program, nullptr, nullptr, arguments, environ) != 0) {
    state.SkipWithError("cannot start a host");
    return {};
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    state.SkipWithError("a host failed");
    return {};
  }
  Run run;
  run.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  run.cpuMilliseconds = toMilliseconds(usage.ru_utime) + toMilliseconds(usage.ru_stime);
  run.residentMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  return run;
}

void add(Run& total, const Run& one) {
  total.milliseconds += one.milliseconds;
  total.cpuMilliseconds += one.cpuMilliseconds;
  total.residentMiB = one.residentMiB;
}

// The counters of `total` (over `n` starts) as `name`_start_ms, _cpu_ms, _rss_MiB.
void report(benchmark::State& state, const std::string& name, const Run& total, double n) {
  state.counters[name + "_start_ms"] = total.milliseconds / n;
  state.counters[name + "_cpu_ms"] = total.cpuMilliseconds / n;
  state.counters[name + "_rss_MiB"] = total.residentMiB;
}

Run difference(const Run& a, const Run& b) {
  return {a.milliseconds - b.milliseconds, a.cpuMilliseconds - b.cpuMilliseconds,
          a.residentMiB - b.residentMiB};
}

// The empty program, the empty C++ program and `host`, in turn. "extra" is the host over the empty
// program; "extra_cxx" over the empty C++ program, which pays for the C++ runtime every host of the
// SDK's C++ API carries anyway.
void compareWithEmpty(benchmark::State& state, const char* host) {
  Run empty;
  Run cxx;
  Run sdk;
  for (auto _ : state) {
    add(empty, runOnce(state, VERNALO_BENCH_EMPTY_HOST));
    add(cxx, runOnce(state, VERNALO_BENCH_EMPTY_CXX_HOST));
    add(sdk, runOnce(state, host));
  }
  const double n = static_cast<double>(state.iterations());
  report(state, "empty", empty, n);
  report(state, "cxx", cxx, n);
  report(state, "sdk", sdk, n);
  report(state, "extra", difference(sdk, empty), n);
  report(state, "extra_cxx", difference(sdk, cxx), n);
  state.counters["start_ratio"] = sdk.milliseconds / empty.milliseconds;
}

void BM_HostWeight(benchmark::State& state) {
  compareWithEmpty(state, VERNALO_BENCH_IDLE_SDK_HOST);
}
BENCHMARK(BM_HostWeight)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_HostWeightAfterFirstRequest(benchmark::State& state) {
  compareWithEmpty(state, VERNALO_BENCH_REQUESTING_SDK_HOST);
}
BENCHMARK(BM_HostWeightAfterFirstRequest)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
