// The event road under a burst, through the public API alone: a host logs N typical events (six
// parameters, about 1.2 KB each on the wire) as fast as it can, from 1 thread and from 8, against a
// healthy lean collector in a child process, then waits until the collector has received them all.
// Each case runs in a forked process of its own (the SDK starts once per process), with a fresh
// sandbox; beside it, in the same run, the bare reference stores the same bodies one write+fsync
// per event from one thread, posting each bundle's worth of them with a reused curl handle and
// unlinking their files.
//
// Counters (one line per case):
//   delivered, lost        distinct events the collector received; N less that
//   duplicates             events received more than once
//   evicted                events the queue dropped, summed from its "Dropped <n> queued events"
//                          log lines (the dropped-events metrics are not reachable through the
//                          public API; the SDK logs at info level to a file for this)
//   queued_left            record files still in the queue when the wait ended
//   callbacks_failed       logEvent callbacks that answered an error (the rest answered success)
//   warning_lines          log entries at warning level or above from the first logEvent on
//   idle_threads, peak_threads
//                          threads of the SDK's process after the start settled, and the most seen
//                          during the burst and its delivery (sampled every millisecond; the 8 or
//                          1 logging threads and the sampler count too)
//   rss_idle_MiB, rss_peak_over_idle_MiB
//                          resident memory after the start settled, and the peak (VmHWM, reset at
//                          the idle point) less that
//   stored_s, delivered_s  from the first logEvent until the last callback answered, and until the
//                          collector received the last new event (the benchmark's time)
//   cpu_s_per_1k           CPU seconds (user + system) of the SDK's whole process per 1,000 events,
//                          the sampler's own left out
//   ref_s, ref_cpu_s_per_1k, ratio_time, ratio_cpu
//                          the bare reference's time and CPU for the same N, and delivered_s and
//                          cpu_s_per_1k over them
//   bundles, sessions, other_requests
//                          bundle uploads, session starts and other requests the collector answered
//   wire_B_per_event       bytes of the first bundle per event it carried
//
// Once every callback answered, the host asks flushBatchRequests() every 250 ms while records are
// queued (a flush skipped while an upload runs is not remembered, and one with nothing to send
// logs an error); the wait ends when all N arrived, when no record file is left in the queue
// (nothing more can come), or when nothing new arrived for 30 s. When events were lost or the SDK
// logged at warning level or above, its log file is kept and named in the case's label.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <vernalo/VernaloSDK.hpp>

#include "CurlReference.hpp"
#include "ForkedRun.hpp"
#include "HostProcess.hpp"
#include "LeanCollector.hpp"
#include "TypicalPurchase.hpp"

namespace {

using namespace vernalo;
using bench::LeanCollector;
using bench::monotonicNanos;
using namespace std::chrono_literals;

// Sent under this name as given; the transaction id carries the event's marker, by which the
// collector counts it.
constexpr const char* kEventName = "bench_purchase";

// ---- the process, as /proc and getrusage show it ----

// A "Name:  value" line of /proc/self/status (kB for memory); -1 when missing.
std::int64_t statusField(std::string_view name) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8192];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  const std::string_view status(text, static_cast<std::size_t>(got));
  const auto at = status.find(std::string(name) + ":");
  if (at == std::string_view::npos) return -1;
  return std::strtoll(text + at + name.size() + 1, nullptr, 10);
}

// Lets the peak resident size (VmHWM) start again from the present size.
void resetPeakResident() {
  if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", file);
    std::fclose(file);
  }
}

double processCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Samples the process's thread count about every millisecond, on a thread of its own.
class ThreadSampler {
 public:
  ThreadSampler() : thread_([this] { run(); }) {}
  ~ThreadSampler() { stop(); }
  ThreadSampler(const ThreadSampler&) = delete;
  ThreadSampler& operator=(const ThreadSampler&) = delete;

  void stop() {
    if (!stopping_.exchange(true)) thread_.join();
  }
  void resetPeak() { peak_.store(statusField("Threads")); }
  std::int64_t peak() const { return peak_.load(); }
  // CPU the sampler spent so far.
  double cpuSeconds() const { return cpu_.load(); }

 private:
  void run() {
    while (!stopping_.load()) {
      const auto threads = statusField("Threads");
      if (threads > peak_.load()) peak_.store(threads);
      cpu_.store(threadCpuSeconds());
      std::this_thread::sleep_for(1ms);
    }
  }

  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> peak_{0};
  std::atomic<double> cpu_{0};
  std::thread thread_;
};

// ---- the SDK's process ----

struct BurstFigures {
  char failure[160];
  char keptLog[160];  // the SDK's log, kept when it has lines at warning level or events were lost
  std::int64_t callbacksOk;
  std::int64_t callbacksFailed;
  std::int64_t idleThreads;
  std::int64_t peakThreads;
  double idleRssMiB;
  double peakRssOverIdleMiB;
  std::int64_t firstLogNanos;
  std::int64_t lastCallbackNanos;
  double cpuSeconds;
  std::int64_t evicted;
  std::int64_t warningLines;
  std::int64_t queuedLeft;
};

// The logEvent callbacks' answers; shared with callbacks that might answer late.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t ok = 0;
  std::int64_t failed = 0;
  std::int64_t lastNanos = 0;
};

// What the SDK's log file says from byte `from` on: dropped events summed, and entries at warning
// level or above.
void readLog(const std::filesystem::path& file, std::uintmax_t from, BurstFigures& figures) {
  static const std::regex kDropped(R"(Dropped (\d+) queued events)");
  std::ifstream in(file);
  in.seekg(static_cast<std::streamoff>(from));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("<Error>") != std::string::npos || line.find("<Fault>") != std::string::npos) {
      ++figures.warningLines;
    }
    std::smatch match;
    if (std::regex_search(line, match, kDropped)) figures.evicted += std::stoll(match[1].str());
  }
}

std::int64_t recordFilesUnder(const std::filesystem::path& root) {
  std::int64_t count = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() == ".bevent") ++count;
  }
  return count;
}

BurstFigures runBurst(const LeanCollector& collector, std::int64_t events, int threads) {
  BurstFigures figures{};
  const auto fail = [&](const char* why) {
    std::snprintf(figures.failure, sizeof figures.failure, "%s", why);
    return figures;
  };
  const auto root = bench::caseFolder("vernalo-burst");
  const auto logFile = root / "sdk.log";
  const auto configuration = bench::hostUnder(root, collector.baseUrl(), LogLevel::info);
  if (!bench::startAndWait(configuration, 30s)) return fail("the start did not succeed");
  auto& sdk = Vernalo::shared();
  std::this_thread::sleep_for(500ms);  // the start's own follow-up work settles

  ThreadSampler sampler;
  std::this_thread::sleep_for(20ms);
  figures.idleThreads = statusField("Threads");
  const auto idleRssKiB = statusField("VmRSS");
  figures.idleRssMiB = static_cast<double>(idleRssKiB) / 1024.0;
  resetPeakResident();
  sampler.resetPeak();
  std::error_code noSize;
  const auto logBefore = std::filesystem::file_size(logFile, noSize);
  const double cpuBefore = processCpuSeconds();
  const double samplerCpuBefore = sampler.cpuSeconds();

  auto answers = std::make_shared<Answers>();
  const Vernalo::EventCallback callback = [answers](const std::optional<APIError>& error) {
    {
      std::lock_guard lock(answers->mutex);
      ++(error ? answers->failed : answers->ok);
      answers->lastNanos = monotonicNanos();
    }
    answers->changed.notify_all();
  };
  std::atomic<bool> go{false};
  std::vector<std::thread> loggers;
  loggers.reserve(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    loggers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (std::int64_t n = t; n < events; n += threads) {
        sdk.logEvent(kEventName, bench::typicalPurchase(LeanCollector::marker(n)), callback);
      }
    });
  }
  figures.firstLogNanos = monotonicNanos();
  go.store(true);
  for (auto& logger : loggers) logger.join();

  // Every callback, or nothing new for 30 s.
  {
    std::unique_lock lock(answers->mutex);
    std::int64_t seen = -1;
    while (answers->ok + answers->failed < events && seen != answers->ok + answers->failed) {
      seen = answers->ok + answers->failed;
      answers->changed.wait_for(lock, 30s, [&] { return answers->ok + answers->failed != seen; });
    }
    figures.callbacksOk = answers->ok;
    figures.callbacksFailed = answers->failed;
    figures.lastCallbackNanos = answers->lastNanos;
  }

  // Every event at the collector, no record left to send, or nothing new for 30 s. (An answered
  // event is on disk until its bundle was delivered: with no record left, nothing more can come.)
  auto& tally = collector.tally();
  auto progressAt = std::chrono::steady_clock::now();
  std::int64_t delivered = tally.delivered.load();
  while (delivered < events && std::chrono::steady_clock::now() - progressAt < 30s) {
    if (recordFilesUnder(root / "app") == 0) break;
    sdk.flushBatchRequests();
    std::this_thread::sleep_for(250ms);
    if (tally.delivered.load() != delivered) {
      delivered = tally.delivered.load();
      progressAt = std::chrono::steady_clock::now();
    }
  }

  figures.cpuSeconds = processCpuSeconds() - cpuBefore - (sampler.cpuSeconds() - samplerCpuBefore);
  figures.peakThreads = sampler.peak();
  figures.peakRssOverIdleMiB = static_cast<double>(statusField("VmHWM") - idleRssKiB) / 1024.0;
  sampler.stop();
  figures.queuedLeft = recordFilesUnder(root / "app");
  readLog(logFile, noSize ? 0 : logBefore, figures);
  std::error_code ignored;
  std::filesystem::remove_all(root / "app", ignored);
  if (figures.warningLines == 0 && collector.tally().delivered.load() == events) {
    std::filesystem::remove_all(root, ignored);
  } else {
    std::snprintf(figures.keptLog, sizeof figures.keptLog, "SDK log: %s", logFile.c_str());
  }
  return figures;
}

// ---- the bare reference ----

struct ReferenceFigures {
  double seconds;
  double cpuSeconds;
  std::int64_t bundlesFailed;
};

// The events of one bundle as the SDK sent them, each message's bytes apart; a made-up bundle of
// fifty 1.2 KB messages when none arrived.
struct Bodies {
  std::string bundle;
  std::vector<std::string> messages;
};

Bodies bodiesOf(const std::string& bundle) {
  Bodies bodies;
  const auto parsed = nlohmann::json::parse(bundle, nullptr, false);
  if (!parsed.is_discarded() && parsed.contains("messages") && parsed["messages"].is_array()) {
    for (const auto& message : parsed["messages"]) bodies.messages.push_back(message.dump());
  }
  if (bodies.messages.empty()) {
    const std::string message =
        R"({"type":"event","payload":{"padding":")" + std::string(1180, 'x') + R"("}})";
    bodies.messages.assign(50, message);
    std::string joined;
    for (const auto& m : bodies.messages) joined += (joined.empty() ? "" : ",") + m;
    bodies.bundle = R"({"messages":[)" + joined + "]}";
  } else {
    bodies.bundle = bundle;
  }
  return bodies;
}

// One write+fsync per event into a folder from one thread; after each bundle's worth of events,
// the bundle POSTed with one reused curl handle and their files unlinked.
ReferenceFigures runReference(const std::string& url, const Bodies& bodies, std::int64_t events) {
  ReferenceFigures figures{};
  const auto folder = bench::caseFolder("vernalo-burst-reference");
  bench::ReusedCurlPost post(url, bodies.bundle);
  const auto perBundle = static_cast<std::int64_t>(bodies.messages.size());
  std::vector<std::filesystem::path> written;
  const double cpuBefore = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t n = 0; n < events; ++n) {
    const auto& body = bodies.messages[static_cast<std::size_t>(n % perBundle)];
    written.push_back(folder / (std::to_string(n) + ".json"));
    const int fd = ::open(written.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size()) ||
        ::fsync(fd) != 0) {
      std::abort();
    }
    ::close(fd);
    if (static_cast<std::int64_t>(written.size()) == perBundle || n + 1 == events) {
      if (!post.perform()) ++figures.bundlesFailed;
      for (const auto& file : written) ::unlink(file.c_str());
      written.clear();
    }
  }
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.cpuSeconds = processCpuSeconds() - cpuBefore;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return figures;
}

void BM_EventBurst(benchmark::State& state) {
  const std::int64_t events = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  if (!bench::isSingleThreaded()) {
    state.SkipWithError("the benchmark process must be single-threaded to fork its cases");
    return;
  }
  for (auto _ : state) {
    LeanCollector collector(static_cast<std::size_t>(events));
    const auto burst =
        bench::runForked<BurstFigures>([&] { return runBurst(collector, events, threads); }, 170s);
    if (!burst || burst->failure[0] != '\0') {
      state.SkipWithError(burst ? burst->failure : "the SDK's process did not finish in time");
      return;
    }
    auto& tally = collector.tally();
    const std::int64_t delivered = tally.delivered.load();
    const double deliveredSeconds =
        delivered == 0
            ? 0.0
            : static_cast<double>(tally.lastDeliveryNanos.load() - burst->firstLogNanos) / 1e9;
    const std::string captured = collector.capturedBundle();
    std::int64_t inCapture = 0;
    for (auto at = captured.find("vbseq-"); at != std::string::npos;
         at = captured.find("vbseq-", at + 1)) {
      ++inCapture;
    }

    const Bodies bodies = bodiesOf(captured);
    const auto reference = bench::runForked<ReferenceFigures>(
        [&] {
          return runReference(collector.baseUrl() + "/reference/ingest/bundles", bodies, events);
        },
        300s);
    if (!reference) {
      state.SkipWithError("the reference's process did not finish in time");
      return;
    }
    state.SetIterationTime(deliveredSeconds);
    state.SetLabel(burst->keptLog);

    const double perThousand = 1000.0 / static_cast<double>(events);
    auto& c = state.counters;
    c["delivered"] = static_cast<double>(delivered);
    c["lost"] = static_cast<double>(events - delivered);
    c["duplicates"] = static_cast<double>(tally.duplicates.load());
    c["evicted"] = static_cast<double>(burst->evicted);
    c["queued_left"] = static_cast<double>(burst->queuedLeft);
    c["callbacks_failed"] = static_cast<double>(burst->callbacksFailed);
    c["warning_lines"] = static_cast<double>(burst->warningLines);
    c["idle_threads"] = static_cast<double>(burst->idleThreads);
    c["peak_threads"] = static_cast<double>(burst->peakThreads);
    c["rss_idle_MiB"] = burst->idleRssMiB;
    c["rss_peak_over_idle_MiB"] = burst->peakRssOverIdleMiB;
    c["stored_s"] = static_cast<double>(burst->lastCallbackNanos - burst->firstLogNanos) / 1e9;
    c["delivered_s"] = deliveredSeconds;
    c["cpu_s_per_1k"] = burst->cpuSeconds * perThousand;
    c["ref_s"] = reference->seconds;
    c["ref_cpu_s_per_1k"] = reference->cpuSeconds * perThousand;
    c["ratio_time"] = deliveredSeconds / reference->seconds;
    c["ratio_cpu"] = burst->cpuSeconds / reference->cpuSeconds;
    c["bundles"] = static_cast<double>(tally.bundles.load());
    c["sessions"] = static_cast<double>(tally.sessions.load());
    c["other_requests"] = static_cast<double>(tally.otherRequests.load());
    c["wire_B_per_event"] =
        inCapture == 0 ? 0.0
                       : static_cast<double>(captured.size()) / static_cast<double>(inCapture);
    if (reference->bundlesFailed != 0) state.SkipWithError("the reference's uploads failed");
  }
}
BENCHMARK(BM_EventBurst)
    ->ArgNames({"events", "threads"})
    ->Args({10000, 1})
    ->Args({10000, 8})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
