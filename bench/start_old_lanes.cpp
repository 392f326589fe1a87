// A start with many old lanes, through the public API: the time from Vernalo::shared().start(...)
// on the main thread to its completion with no old lane and with 2,000 old lanes whose server
// refuses every connection (a port nobody listens on), side by side, with their ratio; then how
// long 20 events logged right after the start take to reach the collector, and how long the stop
// takes. A healthy lean collector in a child process answers the current lane.
//
// Each old lane is what a lane switch leaves: a record and two queued events of its own (copies of
// records the SDK itself wrote, each under a fresh id and the old lane's id). With tokens/1 each
// record keeps its own token and last session id, so a pass of the lane sends its events at once;
// with tokens/0 it keeps neither, so a pass first asks the lane refresher for a session of its own
// (a whole start request, refused too). Both cases start from the same seeded sandbox; the empty
// case has no old-lane record and no queued event. Each start runs in a process of its own (the SDK
// starts once per process) over a fresh copy of the sandbox; the cases alternate and each is
// reported as the median of its runs.
//
// Counters (medians):
//   start_ms_none, start_ms_old     start(...) until its completion ran
//   ratio                           start_ms_old / start_ms_none
//   main_wait_ms_none, _old         the main thread's longest wait during the start: a probe posts
//                                   a block to the main thread, waits for it to run and posts the
//                                   next, from before the start until its completion ran; the
//                                   longest delay of one of its blocks
//   main_wait_ratio                 main_wait_ms_old / main_wait_ms_none
//   deliver_ms_none, deliver_ms_old 20 events logged after the completion, a flush asked at once
//                                   and every 50 ms, until the collector counted all 20
//   deliver_ratio                   deliver_ms_old / deliver_ms_none
//   stop_ms_none, stop_ms_old       stop(...) until its completion ran (bounded by the stop
//                                   flush's 5 s; old lanes with a token each get their turn)
//   old_lanes, runs

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
#include <thread>
#include <vector>

#include <vernalo/VernaloSDK.hpp>

#include "ForkedRun.hpp"
#include "HostProcess.hpp"
#include "LeanCollector.hpp"
#include "QueueCopies.hpp"
#include "TypicalPurchase.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "events/lanes/VernaloLane.hpp"
#include "json/Json.hpp"

namespace {

using namespace vernalo;
using bench::LeanCollector;
using namespace std::chrono_literals;

constexpr std::int64_t kOldLanes = 2000;
constexpr std::int64_t kSeedEvents = 2;
constexpr std::int64_t kFreshEvents = 20;
constexpr int kRunsPerCase = 5;
constexpr std::int64_t kMarkers = 1000;
constexpr std::int64_t kSeedMarkers = 900;  // the seed's markers, above every run's

// A loopback port nobody listens on: bound, then closed.
int refusedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t answered = 0;
  std::int64_t ok = 0;
};

// The first process: started while the collector refuses bundles, it logs `events` events and ends
// once each was answered (stored). Answers how many were stored.
std::int64_t seed(const std::filesystem::path& root, const LeanCollector& collector,
                  std::int64_t events) {
  if (!bench::startAndWait(bench::hostUnder(root, collector.baseUrl(), LogLevel::warning), 60s)) {
    return -1;
  }
  auto waiter = std::make_shared<Waiter>();
  for (std::int64_t n = 0; n < events; ++n) {
    Vernalo::shared().logEvent("bench_old_lane",
                               bench::typicalPurchase(LeanCollector::marker(kSeedMarkers + n)),
                               [waiter](const std::optional<APIError>& error) {
                                 {
                                   std::lock_guard lock(waiter->mutex);
                                   ++waiter->answered;
                                   if (!error) ++waiter->ok;
                                 }
                                 waiter->changed.notify_all();
                               });
  }
  std::unique_lock lock(waiter->mutex);
  waiter->changed.wait_for(lock, 60s, [&] { return waiter->answered == events; });
  return waiter->ok;
}

struct RunFigures {
  bool completed;
  bool delivered;
  bool stopped;
  double startMs;
  double deliverMs;
  double stopMs;
  double mainWaitMs;
};

double millisecondsSince(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
      .count();
}

// Posts one block at a time to the main thread until stopped, and keeps the longest delay from a
// post to its block running: the longest the main thread kept work waiting meanwhile.
class MainThreadProbe {
 public:
  MainThreadProbe() : thread_([this] { run(); }) {}
  ~MainThreadProbe() { stop(); }
  MainThreadProbe(const MainThreadProbe&) = delete;
  MainThreadProbe& operator=(const MainThreadProbe&) = delete;

  // Ends the probe once its block in flight ran; answers the longest delay in milliseconds.
  double stop() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    if (thread_.joinable()) thread_.join();
    return state_->longestMs;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ran;
    bool stopping = false;
    std::uint64_t posted = 0, done = 0;
    double longestMs = 0;
  };

  void run() {
    for (;;) {
      std::uint64_t number = 0;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        number = ++state_->posted;
      }
      const auto at = std::chrono::steady_clock::now();
      VernaloHost::onMainThread([state = state_, at, number] {
        const double delay = millisecondsSince(at);
        std::lock_guard lock(state->mutex);
        state->longestMs = std::max(state->longestMs, delay);
        state->done = number;
        state->ran.notify_all();
      });
      std::unique_lock lock(state_->mutex);
      state_->ran.wait(lock, [&] { return state_->done == number; });
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

// One measured process: the old-lane records (JSON, empty for none) are stored before the start.
RunFigures timeRun(const std::filesystem::path& root, const LeanCollector& collector,
                   const std::string& oldLanes, std::int64_t firstMarker) {
  RunFigures figures{};
  const auto configuration = bench::hostUnder(root, collector.baseUrl(), LogLevel::warning);
  if (!oldLanes.empty()) KeychainWrapper::shared().set(kOldLanesItem, oldLanes);

  auto done = std::make_shared<std::promise<double>>();
  auto begin = std::make_shared<std::chrono::steady_clock::time_point>();
  MainThreadProbe probe;
  bench::startOnMainThread(
      configuration,
      [done, begin](SdkStartState state) {
        done->set_value(state == SdkStartState::success ? millisecondsSince(*begin) : -1);
      },
      begin);
  auto started = done->get_future();
  if (started.wait_for(60s) != std::future_status::ready) return figures;
  figures.startMs = started.get();
  figures.mainWaitMs = probe.stop();
  figures.completed = figures.startMs >= 0;
  if (!figures.completed) return figures;

  const std::int64_t before = collector.tally().delivered.load();
  const auto logged = std::chrono::steady_clock::now();
  for (std::int64_t n = 0; n < kFreshEvents; ++n) {
    Vernalo::shared().logEvent("bench_fresh",
                               bench::typicalPurchase(LeanCollector::marker(firstMarker + n)));
  }
  Vernalo::shared().flushBatchRequests();
  const auto deadline = logged + 30s;
  auto nextFlush = logged + 50ms;
  while (collector.tally().delivered.load() - before < kFreshEvents &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    // Asked again every 50 ms: the first ask may find the events not all stored yet.
    if (std::chrono::steady_clock::now() >= nextFlush) {
      Vernalo::shared().flushBatchRequests();
      nextFlush += 50ms;
    }
  }
  figures.deliverMs = millisecondsSince(logged);
  figures.delivered = collector.tally().delivered.load() - before >= kFreshEvents;

  auto stopped = std::make_shared<std::promise<void>>();
  const auto stopAt = std::chrono::steady_clock::now();
  VernaloHost::onMainThread(
      [stopped] { Vernalo::shared().stop([stopped] { stopped->set_value(); }); });
  auto stop = stopped->get_future();
  figures.stopped = stop.wait_for(30s) == std::future_status::ready;
  figures.stopMs = millisecondsSince(stopAt);
  return figures;
}

struct Seed {
  std::string bytes, id, lane;
};

// The seeded queue's records, each with its id (also its file name) and lane; empty when one does
// not read as expected.
std::vector<Seed> readSeeds(const std::filesystem::path& folder) {
  static const std::regex kId(R"re("id":"([0-9A-Fa-f-]{36})")re");
  static const std::regex kLane(R"re("lane":"([0-9a-f]{16})")re");
  std::vector<Seed> seeds;
  for (const auto& file : bench::recordFiles(folder)) {
    Seed seed{bench::readAll(file), {}, {}};
    std::smatch id, lane;
    if (!std::regex_search(seed.bytes, id, kId) || !std::regex_search(seed.bytes, lane, kLane)) {
      return {};
    }
    seed.id = id[1].str();
    seed.lane = lane[1].str();
    seeds.push_back(std::move(seed));
  }
  return seeds;
}

// Writes the seeds again under each old lane's id; answers the old-lane records' JSON.
std::string plantOldLanes(const std::filesystem::path& folder, const std::vector<Seed>& seeds,
                          int port, bool withTokens) {
  std::mt19937_64 random{std::random_device{}()};
  std::vector<VernaloLaneRecord> records;
  for (std::int64_t k = 0; k < kOldLanes; ++k) {
    VernaloLaneRecord record;
    record.lane =
        VernaloLane{"http://127.0.0.1:" + std::to_string(port), "old-key-" + std::to_string(k)};
    if (withTokens) {
      record.token = "old-token-" + std::to_string(k);
      record.lastSessionId = "old-session-" + std::to_string(k);
    }
    record.opened = k + 1;
    const std::string laneId = record.lane.id();
    for (const auto& seed : seeds) {
      const std::string id = bench::freshUuid(random, seed.id);
      const std::string bytes =
          bench::replaceAll(bench::replaceAll(seed.bytes, seed.id, id),
                            "\"lane\":\"" + seed.lane + "\"", "\"lane\":\"" + laneId + "\"");
      const auto file = folder / (id + ".bevent");
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
      }
      ::close(fd);
    }
    records.push_back(std::move(record));
  }
  auto text = json::encode(json::encodeValue(records));
  if (!text) std::abort();
  return *text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_StartWithOldLanes(benchmark::State& state) {
  const bool withTokens = state.range(0) == 1;
  if (!bench::isSingleThreaded()) {
    state.SkipWithError("the benchmark process must be single-threaded to fork its cases");
    return;
  }
  for (auto _ : state) {
    LeanCollector collector(kMarkers);
    const auto seeded = bench::caseFolder("vernalo-oldlanes-seed");
    collector.tally().bundleStatus.store(503);
    const auto stored =
        bench::runForked<std::int64_t>([&] { return seed(seeded, collector, kSeedEvents); }, 90s);
    collector.tally().bundleStatus.store(200);
    const auto seededQueue = bench::queueFolder(seeded);
    const auto seeds = seededQueue.empty() ? std::vector<Seed>{} : readSeeds(seededQueue);
    if (!stored || *stored != kSeedEvents || seeds.size() != kSeedEvents) {
      state.SkipWithError(
          ("the first process left no queued events (" + seeded.string() + ")").c_str());
      return;
    }
    const auto relativeQueue = std::filesystem::relative(seededQueue, seeded);
    const int port = refusedPort();

    std::vector<double> start[2], deliver[2], stop[2], mainWait[2];
    for (int run = 0; run < 2 * kRunsPerCase; ++run) {
      const int withOld = run % 2;
      const auto root = bench::caseFolder("vernalo-oldlanes");
      std::filesystem::copy(seeded, root, std::filesystem::copy_options::recursive);
      const auto queue = root / relativeQueue;
      for (const auto& file : bench::recordFiles(queue)) std::filesystem::remove(file);
      const std::string oldLanes =
          withOld ? plantOldLanes(queue, seeds, port, withTokens) : std::string();
      const std::int64_t firstMarker = static_cast<std::int64_t>(run) * kFreshEvents;
      const auto figures = bench::runForked<RunFigures>(
          [&] { return timeRun(root, collector, oldLanes, firstMarker); }, 120s);
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
      if (!figures || !figures->completed || !figures->delivered || !figures->stopped) {
        const std::string why = std::string("a run did not complete (") +
                                (withOld ? "old lanes" : "none") + ": " +
                                (!figures              ? "no answer"
                                 : !figures->completed ? "start"
                                 : !figures->delivered ? "delivery"
                                                       : "stop") +
                                ")";
        state.SkipWithError(why.c_str());
        return;
      }
      start[withOld].push_back(figures->startMs);
      deliver[withOld].push_back(figures->deliverMs);
      stop[withOld].push_back(figures->stopMs);
      mainWait[withOld].push_back(figures->mainWaitMs);
    }
    std::error_code ignored;
    std::filesystem::remove_all(seeded, ignored);

    state.SetIterationTime(median(start[1]) / 1000.0);
    state.counters["start_ms_none"] = median(start[0]);
    state.counters["start_ms_old"] = median(start[1]);
    state.counters["ratio"] = median(start[1]) / median(start[0]);
    state.counters["main_wait_ms_none"] = median(mainWait[0]);
    state.counters["main_wait_ms_old"] = median(mainWait[1]);
    state.counters["main_wait_ratio"] = median(mainWait[1]) / median(mainWait[0]);
    state.counters["deliver_ms_none"] = median(deliver[0]);
    state.counters["deliver_ms_old"] = median(deliver[1]);
    state.counters["deliver_ratio"] = median(deliver[1]) / median(deliver[0]);
    state.counters["stop_ms_none"] = median(stop[0]);
    state.counters["stop_ms_old"] = median(stop[1]);
    state.counters["old_lanes"] = static_cast<double>(kOldLanes);
    state.counters["runs"] = kRunsPerCase;
  }
}
BENCHMARK(BM_StartWithOldLanes)
    ->ArgName("tokens")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
