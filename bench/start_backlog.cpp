// A start with a backlog, through the public API: the time from Vernalo::shared().start(...) on the
// main thread to its completion, with an empty queue and with 50,000 records already queued, side
// by side, with their ratio. A healthy lean collector in a child process answers the session start
// at once.
//
// The backlog is what the SDK itself leaves: a first process starts against the collector while it
// refuses bundles (503), logs 500 events, waits until each was answered (stored) and ends. Its
// queue's record files are then copied, each under a fresh id (and file name) and request id, up
// to 50,000, in the SDK's own bytes; the empty case starts from the same seeded sandbox with the
// record files removed, so both cases differ in the queue alone. Each start runs in a process of
// its own (the SDK starts once per process) over a fresh copy of the sandbox; the cases alternate
// and each is reported as the median of its runs.
//
// Counters (medians):
//   start_ms_empty, start_ms_backlog   start(...) until its completion ran
//   ratio                              start_ms_backlog / start_ms_empty
//   call_ms_empty, call_ms_backlog     start(...) until it returned: how long it held the main
//                                      thread
//   backlog_records                    records in the queue at the backlog's start
//   runs                               starts per case
//
// The copied records are in the page cache when the start reads them, as after a recent run. The
// CPU column is the benchmark's own process, which writes the copies.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <vernalo/VernaloSDK.hpp>

#include "ForkedRun.hpp"
#include "HostProcess.hpp"
#include "LeanCollector.hpp"
#include "QueueCopies.hpp"
#include "TypicalPurchase.hpp"

namespace {

using namespace vernalo;
using bench::LeanCollector;
using namespace std::chrono_literals;

constexpr std::int64_t kSeedEvents = 500;
constexpr int kRunsPerCase = 3;

struct SeedFigures {
  bool started;
  std::int64_t ok;
  std::int64_t failed;
};

// The first process: started while the collector refuses bundles, it logs `events` events and ends
// once each was answered (stored).
SeedFigures seed(const std::filesystem::path& root, const LeanCollector& collector,
                 std::int64_t events) {
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    SeedFigures figures{};
  };
  auto answers = std::make_shared<Answers>();
  if (!bench::startAndWait(bench::hostUnder(root, collector.baseUrl(), LogLevel::warning), 60s)) {
    return answers->figures;
  }
  answers->figures.started = true;
  auto& sdk = Vernalo::shared();
  for (std::int64_t n = 0; n < events; ++n) {
    sdk.logEvent("bench_backlog", bench::typicalPurchase(LeanCollector::marker(n)),
                 [answers](const std::optional<APIError>& error) {
                   {
                     std::lock_guard lock(answers->mutex);
                     ++(error ? answers->figures.failed : answers->figures.ok);
                   }
                   answers->changed.notify_all();
                 });
  }
  std::unique_lock lock(answers->mutex);
  answers->changed.wait_for(
      lock, 60s, [&] { return answers->figures.ok + answers->figures.failed == events; });
  return answers->figures;
}

struct StartFigures {
  bool completed;
  SdkStartState state;
  double milliseconds;      // start(...) until its completion ran
  double callMilliseconds;  // start(...) until it returned to the main thread
};

StartFigures timeStart(const std::filesystem::path& root, const LeanCollector& collector) {
  const auto configuration = bench::hostUnder(root, collector.baseUrl(), LogLevel::warning);
  auto done = std::make_shared<std::promise<std::pair<SdkStartState, double>>>();
  auto begin = std::make_shared<std::chrono::steady_clock::time_point>();
  auto returned = bench::startOnMainThread(
      configuration,
      [done, begin](SdkStartState state) {
        done->set_value({state, std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - *begin)
                                    .count()});
      },
      begin);
  auto outcome = done->get_future();
  if (outcome.wait_for(60s) != std::future_status::ready) return {};
  const auto [state, milliseconds] = outcome.get();
  return {true, state, milliseconds, returned.get()};
}

// Fills the queue folder with copies of its record files, each under a fresh id (also its file
// name) and request id, until it holds `total`; answers how many it holds.
std::int64_t growQueue(const std::filesystem::path& folder, std::int64_t total) {
  static const std::regex kId(R"re("id":"([0-9A-Fa-f-]{36})")re");
  static const std::regex kRequestId(R"re("requestId":"([0-9A-Fa-f-]{36})")re");
  struct Seed {
    std::string bytes, id, requestId;
  };
  std::vector<Seed> seeds;
  for (const auto& file : bench::recordFiles(folder)) {
    Seed seed{bench::readAll(file), {}, {}};
    std::smatch id, requestId;
    if (!std::regex_search(seed.bytes, id, kId) ||
        !std::regex_search(seed.bytes, requestId, kRequestId) ||
        file.stem().string() != id[1].str()) {
      return -1;
    }
    seed.id = id[1].str();
    seed.requestId = requestId[1].str();
    seeds.push_back(std::move(seed));
  }
  if (seeds.empty()) return 0;
  std::mt19937_64 random{std::random_device{}()};
  auto held = static_cast<std::int64_t>(seeds.size());
  for (std::size_t k = 0; held < total; ++held, k = (k + 1) % seeds.size()) {
    const auto& from = seeds[k];
    const std::string id = bench::freshUuid(random, from.id);
    const std::string bytes =
        bench::replaceAll(bench::replaceAll(from.bytes, from.id, id), from.requestId,
                          bench::freshUuid(random, from.requestId));
    const auto file = folder / (id + ".bevent");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return -1;
    }
    ::close(fd);
  }
  return held;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_StartWithBacklog(benchmark::State& state) {
  const std::int64_t backlog = state.range(0);
  if (!bench::isSingleThreaded()) {
    state.SkipWithError("the benchmark process must be single-threaded to fork its cases");
    return;
  }
  for (auto _ : state) {
    LeanCollector collector(0);
    const auto seeded = bench::caseFolder("vernalo-start-seed");
    collector.tally().bundleStatus.store(503);
    const auto answered =
        bench::runForked<SeedFigures>([&] { return seed(seeded, collector, kSeedEvents); }, 90s);
    collector.tally().bundleStatus.store(200);
    const auto seededQueue = bench::queueFolder(seeded);
    if (!answered || !answered->started || answered->ok != kSeedEvents || seededQueue.empty()) {
      const std::string why = "the first process left no queued events (" +
                              std::to_string(answered ? answered->ok : -1) + " answered, " +
                              std::to_string(answered ? answered->failed : -1) + " refused; " +
                              seeded.string() + ")";
      state.SkipWithError(why.c_str());
      return;
    }
    const auto relativeQueue = std::filesystem::relative(seededQueue, seeded);

    std::vector<double> empty;
    std::vector<double> full;
    std::vector<double> emptyCall;
    std::vector<double> fullCall;
    std::int64_t held = 0;
    for (int run = 0; run < 2 * kRunsPerCase; ++run) {
      const bool withBacklog = run % 2 == 1;
      const auto root = bench::caseFolder("vernalo-start");
      std::filesystem::copy(seeded, root, std::filesystem::copy_options::recursive);
      const auto queue = root / relativeQueue;
      if (withBacklog) {
        held = growQueue(queue, backlog);
      } else {
        for (const auto& file : bench::recordFiles(queue)) std::filesystem::remove(file);
      }
      if (withBacklog && held != backlog) {
        state.SkipWithError("the queue could not be filled");
        return;
      }
      const auto figures =
          bench::runForked<StartFigures>([&] { return timeStart(root, collector); }, 90s);
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
      if (!figures || !figures->completed || figures->state != SdkStartState::success) {
        state.SkipWithError("a start did not complete with success");
        return;
      }
      (withBacklog ? full : empty).push_back(figures->milliseconds);
      (withBacklog ? fullCall : emptyCall).push_back(figures->callMilliseconds);
    }
    std::error_code ignored;
    std::filesystem::remove_all(seeded, ignored);

    const double emptyMs = median(empty);
    const double fullMs = median(full);
    state.SetIterationTime(fullMs / 1000.0);
    state.counters["start_ms_empty"] = emptyMs;
    state.counters["start_ms_backlog"] = fullMs;
    state.counters["ratio"] = fullMs / emptyMs;
    state.counters["call_ms_empty"] = median(emptyCall);
    state.counters["call_ms_backlog"] = median(fullCall);
    state.counters["backlog_records"] = static_cast<double>(held);
    state.counters["runs"] = kRunsPerCase;
  }
}
BENCHMARK(BM_StartWithBacklog)
    ->ArgName("records")
    ->Arg(50000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
