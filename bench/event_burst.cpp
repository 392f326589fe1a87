// The event road under a burst, through the public API alone: a host logs N typical events (six
// parameters, about 1.2 KB each on the wire) as fast as it can, from 1 thread and from 8, against a
// healthy lean collector in a child process, then waits until the collector has received them all.
// Each case runs in a forked process of its own (the SDK starts once per process), with a fresh
// sandbox; beside it, in the same run, the bare reference stores the same bodies one write+fsync
// per event from one thread, posting each bundle's worth of them with a reused curl handle and
// unlinking their files.
//
// Both sides are measured the same way: the CPU (user + system, every thread) of a forked process
// of their own over the same stretch of work, from the first store until the last bundle left;
// the system time of their own write, fsync and unlink calls counts on both sides, the kernel's
// journal and writeback threads on neither. Work of the benchmark itself in the SDK's process (the
// thread sampler, the host building each event's parameters, the walks that count the queue's
// files while waiting) is measured on the threads that do it and left out. The cost of an fsync
// (a virtual disk's exits to its host in the system time) moves with the machine's load by
// several times between runs, so one reading of each side says little: a case runs the SDK and the
// reference by turns, VERNALO_BURST_ROUNDS times each (default 5: SDK, reference, SDK, reference,
// …), pairs each SDK round with the mean of the reference rounds just before and after it, and
// reports the median of the paired ratios beside the SDK's median round over the reference's
// median round; each round's figures also go to standard error, one line per round.
// VERNALO_BURST_N sets a smaller N for a profiler; VERNALO_BURST_DEBUG keeps a debug-level log.
//
// The memory case (50,000 events from 8 threads, settle_s 60) runs no bare reference: its process
// stays a minute after the delivery wait and reads its resident memory and heap again.
//
// Every case also runs the floor of durability after each SDK round: the same N record files
// written from one thread and made durable together with one syncfs() of their file system and
// one fsync of their folder (one journal commit for all, the best a journaling file system
// allows), in a forked process of its own; nothing is sent.
//
// Counters (one line per case):
//   delivered, lost        distinct events the collector received; N less that
//   duplicates             events received more than once
//   evicted                events the queue evicted by its byte cap or their age, summed from its
//                          warning lines "Evicted <n> queued events" and "Deleted <n> queued
//                          events" (the dropped-events metrics are not reachable through the public
//                          API; the SDK logs to a file at warning level for this: one step above
//                          its default, so that no per-event line at info level is counted as the
//                          SDK's work, while every drop, failure or warning still shows)
//   queued_left            record files still in the queue when the wait ended (removed files
//                          waiting for their deletion in their own folder are not the queue)
//   callbacks_failed       logEvent callbacks that answered an error (the rest answered success)
//   warning_lines          log entries at warning level or above from the first logEvent on
//   idle_threads, peak_threads
//                          threads of the SDK's process after the start settled, and the most seen
//                          during the burst and its delivery (sampled every millisecond; the 8 or
//                          1 logging threads and the sampler count too)
//   sdk_peak_threads       the SDK's own threads at their peak: the process's threads less the
//                          host's logging threads alive at that moment and the sampler (the
//                          process's initial thread counts, as every host has one). Each round
//                          also writes to standard error its threads by name after the start
//                          settled and at this peak
//   rss_idle_MiB, rss_peak_over_idle_MiB
//                          resident memory after the start settled, and the peak (VmHWM, reset at
//                          the idle point) less that
//   stored_s, delivered_s  from the first logEvent until the last callback answered, and until the
//                          collector received the last new event (the benchmark's time)
//   cpu_s_per_1k, cpu_user_s_per_1k
//                          CPU seconds (user + system, and user alone) of the SDK's whole process
//                          per 1,000 events, the benchmark's own work left out
//   ref_s, ref_cpu_s_per_1k, ref_cpu_user_s_per_1k
//                          the bare reference's time and CPU for the same N
//   ratio_time, ratio_cpu, ratio_cpu_user
//                          delivered_s, cpu_s_per_1k and cpu_user_s_per_1k over the reference's
//                          figures of the rounds beside each SDK round (median over the rounds);
//                          ratio_cpu_max is the worst round's
//   ratio_time_of_medians  delivered_s over ref_s: the SDK's median round against the reference's
//                          median round of the whole run
//   ratio_cpu_of_medians   cpu_s_per_1k over ref_cpu_s_per_1k: the SDK's median round against the
//                          reference's median round of the whole run (the reference's CPU falls
//                          into a cheap and a dear mode from round to round, by how many recently
//                          freed inodes its files' creation must pass over, whatever the load)
//   rounds                 SDK rounds run (as many reference rounds run between them)
//   call_us_median, call_us_p99, call_us_p99_max
//                          the wall time of one logEvent call on the host's threads (median and
//                          99th percentile over every call of a round; the median over the
//                          rounds, and the worst round's 99th percentile)
//   delivered_s_max_over_min
//                          the slowest round's delivered_s over the fastest's
//   floor_s, ratio_stored_to_floor
//                          the floor's time for N records (median over its runs), and stored_s
//                          over it
//   cap_records, stored_under_cap_s, floor_under_cap_s, ratio_under_cap_to_floor
//                          the records that fit under the queue's byte cap (10 MiB over one record
//                          file's size); from the first logEvent until the callback of the last of
//                          them answered; the floor's time for that many records; and the one over
//                          the other. Records past the cap are acknowledged only as uploads remove
//                          others, one bundle at a time: this is the group commit's own pace
//   unaccounted            events neither delivered nor counted in an eviction line
//   lines_met              1 when the case meets its lines: with a reference, time and CPU of
//                          medians at most 1.5, nothing lost or evicted, at most 40 threads,
//                          sdk_peak_threads at most 16 and 64 MiB over idle; the memory case, at
//                          most 64 MiB over idle at the peak, nothing unaccounted, and resident
//                          memory and heap within 16 MiB of idle a minute after the delivery wait
//   rss_settled_over_idle_MiB, heap_settled_over_idle_MiB
//                          (the memory case) resident memory and the heap in use a minute after
//                          the delivery wait, less their idle readings
//
// Per-round figures are reported as the median over the rounds (times, CPU, idle threads and
// memory) or the worst round (delivered, lost, duplicates, evicted, queued_left, callbacks_failed,
// warning_lines, peak_threads, sdk_peak_threads, rss_peak_over_idle_MiB).
//   bundles, sessions, other_requests
//                          bundle uploads, session starts and other requests the collector answered
//   wire_B_per_event       bytes of the first bundle per event it carried
//
// Once every callback answered, the host asks flushBatchRequests() every 250 ms while records are
// queued (one flush covers them all; the later ones find the upload running and are followed by
// one more upload each at most); the wait ends when all N arrived, when no record file is left in
// the queue (nothing more can come), or when nothing new arrived for 30 s. When events were lost or
// the SDK logged at warning level or above, its log file is kept and named in the case's label.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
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

// VERNALO_BURST_DEBUG set: the SDK logs at debug level, and its log is kept (to find where a slow
// round spent its time; the figures of such a run are not comparable).
bool debugLog() { return std::getenv("VERNALO_BURST_DEBUG") != nullptr; }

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

// CPU seconds spent in user mode and in the kernel on behalf of the caller.
struct Cpu {
  double user = 0;
  double system = 0;

  double total() const { return user + system; }
  Cpu operator-(const Cpu& other) const { return {user - other.user, system - other.system}; }
  Cpu& operator+=(const Cpu& other) {
    user += other.user;
    system += other.system;
    return *this;
  }
};

// `who`: RUSAGE_SELF (every thread of the process, ended ones included) or RUSAGE_THREAD.
Cpu cpuOf(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

Cpu processCpu() { return cpuOf(RUSAGE_SELF); }
Cpu threadCpu() { return cpuOf(RUSAGE_THREAD); }

// CPU that the benchmark's own threads spend in the measured process, added up from any thread.
class BenchCpu {
 public:
  void add(const Cpu& spent) {
    std::lock_guard lock(mutex_);
    spent_ += spent;
  }
  Cpu spent() const {
    std::lock_guard lock(mutex_);
    return spent_;
  }

 private:
  mutable std::mutex mutex_;
  Cpu spent_;
};

// The process's threads by name (/proc/self/task/*/comm), as "name×count" pairs in name order.
std::map<std::string, int> threadCensus() {
  std::map<std::string, int> census;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++census[name];
  }
  return census;
}

std::string censusText(const std::map<std::string, int>& census) {
  std::string text;
  for (const auto& [name, count] : census) {
    text += (text.empty() ? "" : ", ") + name + "x" + std::to_string(count);
  }
  return text;
}

// Samples the process's thread count about every millisecond, on a thread of its own
// ("bench.sampler"). Beside the whole count it keeps the SDK's own: the count less the host's
// logging threads and the sampler itself. A logging thread is counted from before it starts
// (hostThreadStarted) until it is gone from the process (hostThreadGone), and the sampler reads
// that count before the process's, so a sample never counts a logging thread as the SDK's. The
// process's initial thread counts as the SDK's: every host has one. At each new peak of the
// SDK's own count it takes the census of the threads by name.
class ThreadSampler {
 public:
  ThreadSampler() : thread_([this] { run(); }) {}
  ~ThreadSampler() { stop(); }
  ThreadSampler(const ThreadSampler&) = delete;
  ThreadSampler& operator=(const ThreadSampler&) = delete;

  void stop() {
    if (!stopping_.exchange(true)) thread_.join();
  }
  void resetPeak() {
    const auto threads = statusField("Threads");
    peak_.store(threads);
    sdkPeak_.store(threads - 1 - hostThreads_.load());
  }
  std::int64_t peak() const { return peak_.load(); }
  std::int64_t sdkPeak() const { return sdkPeak_.load(); }
  // The census at the SDK's own peak. Once stopped.
  const std::map<std::string, int>& peakCensus() const { return peakCensus_; }
  void hostThreadStarted() { hostThreads_.fetch_add(1); }
  void hostThreadGone() { hostThreads_.fetch_sub(1); }
  // CPU the sampler spent so far.
  Cpu cpu() const { return {cpuUser_.load(), cpuSystem_.load()}; }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "bench.sampler");
    while (!stopping_.load()) {
      const auto host = hostThreads_.load();
      const auto threads = statusField("Threads");
      if (threads > peak_.load()) peak_.store(threads);
      if (threads - 1 - host > sdkPeak_.load()) {
        sdkPeak_.store(threads - 1 - host);
        peakCensus_ = threadCensus();
      }
      const Cpu spent = threadCpu();
      cpuUser_.store(spent.user);
      cpuSystem_.store(spent.system);
      std::this_thread::sleep_for(1ms);
    }
  }

  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> peak_{0};
  std::atomic<std::int64_t> sdkPeak_{0};
  std::atomic<std::int64_t> hostThreads_{0};
  std::map<std::string, int> peakCensus_;  // the sampler's own until it stopped
  std::atomic<double> cpuUser_{0};
  std::atomic<double> cpuSystem_{0};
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
  std::int64_t sdkPeakThreads;
  char idleCensus[1024];  // the threads by name after the start settled, and at the SDK's peak
  char peakCensus[1024];
  double idleRssMiB;
  double peakRssOverIdleMiB;
  std::int64_t firstLogNanos;
  std::int64_t lastCallbackNanos;
  // The records that fit under the queue's byte cap (its default, 10 MiB, over the size of one
  // record file as written in this round; N when no file was seen), and when the callback of the
  // last of them answered.
  std::int64_t capRecords;
  std::int64_t capRecordsAnsweredNanos;
  Cpu cpu;
  std::int64_t evicted;
  std::int64_t warningLines;
  std::int64_t queuedLeft;
  // A minute after the delivery wait ended (cases that settle): resident memory and the heap in
  // use over their idle readings.
  double settledRssOverIdleMiB;
  double settledHeapOverIdleMiB;
  // The wall time of each logEvent call on the host's threads: median and 99th percentile.
  double callMedianMicros;
  double callP99Micros;
};

// The logEvent callbacks' answers; shared with callbacks that might answer late.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t ok = 0;
  std::int64_t failed = 0;
  std::int64_t lastNanos = 0;
  std::vector<std::int64_t> times;  // of each answer, in order; reserved for every event
};

// What the SDK's log file says from byte `from` on: dropped events summed, and entries at warning
// level or above.
void readLog(const std::filesystem::path& file, std::uintmax_t from, BurstFigures& figures) {
  static const std::regex kDropped(R"((Evicted|Deleted) (\d+) queued events)");
  std::ifstream in(file);
  in.seekg(static_cast<std::streamoff>(from));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("<Warning>") != std::string::npos || line.find("<Error>") != std::string::npos ||
        line.find("<Fault>") != std::string::npos) {
      ++figures.warningLines;
    }
    std::smatch match;
    if (std::regex_search(line, match, kDropped)) figures.evicted += std::stoll(match[2].str());
  }
}

// Each record file of the queue under `root`, until `visit` answers false. The hidden folder where
// removed files wait for their deletion is not the queue and is skipped.
template <class Visit>
void forEachRecordFile(const std::filesystem::path& root, Visit visit) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && name.starts_with(".") && name.ends_with(".removed")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() == ".bevent" && !visit(it->path())) return;
  }
}

// The size of one record file under `root`; 0 when there is none.
std::int64_t recordFileBytesUnder(const std::filesystem::path& root) {
  std::int64_t bytes = 0;
  forEachRecordFile(root, [&](const std::filesystem::path& file) {
    std::error_code noSize;
    const auto size = std::filesystem::file_size(file, noSize);
    if (!noSize) bytes = static_cast<std::int64_t>(size);
    return bytes == 0;
  });
  return bytes;
}

// The queue's byte cap as the SDK starts (the collector's settings leave it as it is).
constexpr std::int64_t kQueueCapBytes = 10LL * 1024 * 1024;

std::int64_t recordFilesUnder(const std::filesystem::path& root) {
  std::int64_t count = 0;
  forEachRecordFile(root, [&](const std::filesystem::path&) {
    ++count;
    return true;
  });
  return count;
}

// Bytes the allocator has handed out and not had back, over every arena.
double heapInUseMiB() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

BurstFigures runBurst(const LeanCollector& collector, std::int64_t events, int threads,
                      std::chrono::seconds settle) {
  BurstFigures figures{};
  const auto fail = [&](const char* why) {
    std::snprintf(figures.failure, sizeof figures.failure, "%s", why);
    return figures;
  };
  const auto root = bench::caseFolder("vernalo-burst");
  const auto logFile = root / "sdk.log";
  const auto configuration =
      bench::hostUnder(root, collector.baseUrl(), debugLog() ? LogLevel::debug : LogLevel::warning);
  if (!bench::startAndWait(configuration, 30s)) return fail("the start did not succeed");
  auto& sdk = Vernalo::shared();
  std::this_thread::sleep_for(500ms);  // the start's own follow-up work settles

  // Made before the idle reading: its list of answer times is the benchmark's memory.
  auto answers = std::make_shared<Answers>();
  answers->times.reserve(static_cast<std::size_t>(events));
  ThreadSampler sampler;
  std::this_thread::sleep_for(20ms);
  figures.idleThreads = statusField("Threads");
  std::snprintf(figures.idleCensus, sizeof figures.idleCensus, "%s",
                censusText(threadCensus()).c_str());
  const auto idleRssKiB = statusField("VmRSS");
  figures.idleRssMiB = static_cast<double>(idleRssKiB) / 1024.0;
  const double idleHeapMiB = heapInUseMiB();
  resetPeakResident();
  sampler.resetPeak();
  std::error_code noSize;
  const auto logBefore = std::filesystem::file_size(logFile, noSize);
  const Cpu cpuBefore = processCpu();
  const Cpu samplerCpuBefore = sampler.cpu();
  BenchCpu benchCpu;

  const Vernalo::EventCallback callback = [answers](const std::optional<APIError>& error) {
    {
      std::lock_guard lock(answers->mutex);
      ++(error ? answers->failed : answers->ok);
      answers->lastNanos = monotonicNanos();
      if (answers->times.size() < answers->times.capacity()) {
        answers->times.push_back(answers->lastNanos);
      }
    }
    answers->changed.notify_all();
  };
  std::atomic<bool> go{false};
  std::vector<std::thread> loggers;
  std::vector<std::atomic<pid_t>> loggerIds(static_cast<std::size_t>(threads));
  loggers.reserve(static_cast<std::size_t>(threads));
  std::vector<std::vector<std::int64_t>> callNanos(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    sampler.hostThreadStarted();
    loggers.emplace_back([&, t] {
      pthread_setname_np(pthread_self(), "bench.logger");
      loggerIds[static_cast<std::size_t>(t)].store(::gettid());
      auto& calls = callNanos[static_cast<std::size_t>(t)];
      calls.reserve(static_cast<std::size_t>(events / threads + 1));
      while (!go.load()) std::this_thread::yield();
      Cpu building;  // the host's own work: its event's parameters
      for (std::int64_t n = t; n < events; n += threads) {
        const Cpu before = threadCpu();
        const auto parameters = bench::typicalPurchase(LeanCollector::marker(n));
        building += threadCpu() - before;
        const std::int64_t callStart = monotonicNanos();
        sdk.logEvent(kEventName, parameters, callback);
        calls.push_back(monotonicNanos() - callStart);
      }
      benchCpu.add(building);
    });
  }
  figures.firstLogNanos = monotonicNanos();
  go.store(true);
  for (std::size_t t = 0; t < loggers.size(); ++t) {
    loggers[t].join();
    // Joined is not yet gone: the process counts the thread until the kernel has reaped it.
    const auto task = "/proc/self/task/" + std::to_string(loggerIds[t].load());
    while (::access(task.c_str(), F_OK) == 0) std::this_thread::yield();
    sampler.hostThreadGone();
  }
  {
    std::vector<std::int64_t> all;
    for (const auto& calls : callNanos) all.insert(all.end(), calls.begin(), calls.end());
    std::sort(all.begin(), all.end());
    if (!all.empty()) {
      const auto at = [&](double share) {
        return static_cast<double>(
                   all[std::min(all.size() - 1, static_cast<std::size_t>(share * all.size()))]) /
               1e3;
      };
      figures.callMedianMicros = at(0.5);
      figures.callP99Micros = at(0.99);
    }
  }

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
    const std::int64_t fileBytes = recordFileBytesUnder(root / "app");
    figures.capRecords = fileBytes > 0 ? std::min(events, kQueueCapBytes / fileBytes) : events;
    const auto& times = answers->times;
    figures.capRecordsAnsweredNanos =
        figures.capRecords > 0 && static_cast<std::int64_t>(times.size()) >= figures.capRecords
            ? times[static_cast<std::size_t>(figures.capRecords - 1)]
            : answers->lastNanos;
  }

  // Every event at the collector, no record left to send, or nothing new for 30 s. (An answered
  // event is on disk until its bundle was delivered: with no record left, nothing more can come.)
  auto& tally = collector.tally();
  auto progressAt = std::chrono::steady_clock::now();
  std::int64_t delivered = tally.delivered.load();
  while (delivered < events && std::chrono::steady_clock::now() - progressAt < 30s) {
    const Cpu beforeWalk = threadCpu();
    const bool empty = recordFilesUnder(root / "app") == 0;
    benchCpu.add(threadCpu() - beforeWalk);
    if (empty) break;
    sdk.flushBatchRequests();
    std::this_thread::sleep_for(250ms);
    if (tally.delivered.load() != delivered) {
      delivered = tally.delivered.load();
      progressAt = std::chrono::steady_clock::now();
    }
  }

  figures.cpu = processCpu() - cpuBefore - (sampler.cpu() - samplerCpuBefore) - benchCpu.spent();
  figures.peakThreads = sampler.peak();
  figures.peakRssOverIdleMiB = static_cast<double>(statusField("VmHWM") - idleRssKiB) / 1024.0;
  sampler.stop();
  figures.sdkPeakThreads = sampler.sdkPeak();
  std::snprintf(figures.peakCensus, sizeof figures.peakCensus, "%s",
                censusText(sampler.peakCensus()).c_str());
  if (settle.count() > 0) {
    // What the burst leaves behind once the SDK had a minute to give its memory back.
    std::this_thread::sleep_for(settle);
    figures.settledRssOverIdleMiB = static_cast<double>(statusField("VmRSS") - idleRssKiB) / 1024.0;
    figures.settledHeapOverIdleMiB = heapInUseMiB() - idleHeapMiB;
  }
  figures.queuedLeft = recordFilesUnder(root / "app");
  readLog(logFile, noSize ? 0 : logBefore, figures);
  std::error_code ignored;
  std::filesystem::remove_all(root / "app", ignored);
  if (!debugLog() && figures.warningLines == 0 && collector.tally().delivered.load() == events) {
    std::filesystem::remove_all(root, ignored);
  } else {
    std::snprintf(figures.keptLog, sizeof figures.keptLog, "SDK log: %s", logFile.c_str());
  }
  return figures;
}

// ---- the bare reference ----

struct ReferenceFigures {
  double seconds;
  Cpu cpu;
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
  const Cpu cpuBefore = processCpu();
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
  figures.cpu = processCpu() - cpuBefore;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return figures;
}

// The floor of durability for the same records: N files of the same bodies written into a folder
// from one thread, then made durable together with one syncfs() of their file system and one fsync
// of the folder, as a journaling file system allows at best (one commit for all). Nothing is sent.
double runSyncfsFloor(const Bodies& bodies, std::int64_t events) {
  const auto folder = bench::caseFolder("vernalo-burst-floor");
  const auto perBundle = static_cast<std::int64_t>(bodies.messages.size());
  const auto start = std::chrono::steady_clock::now();
  for (std::int64_t n = 0; n < events; ++n) {
    const auto& body = bodies.messages[static_cast<std::size_t>(n % perBundle)];
    const auto file = folder / (std::to_string(n) + ".json");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, body.data(), body.size()) != static_cast<ssize_t>(body.size())) {
      std::abort();
    }
    ::close(fd);
  }
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || ::syncfs(directory) != 0 || ::fsync(directory) != 0) std::abort();
  ::close(directory);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return seconds;
}

// One SDK round: the burst's figures and what its collector saw.
struct Round {
  BurstFigures burst;
  std::int64_t delivered = 0;
  std::int64_t duplicates = 0;
  double deliveredSeconds = 0;
  std::int64_t bundles = 0;
  std::int64_t sessions = 0;
  std::int64_t otherRequests = 0;
  std::string captured;  // the first bundle the collector received
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// SDK rounds per case (and as many reference rounds): VERNALO_BURST_ROUNDS, else 5.
int roundsWanted() {
  const char* text = std::getenv("VERNALO_BURST_ROUNDS");
  const int rounds = text != nullptr ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : 5;
}

// Events per case: VERNALO_BURST_N when set (a smaller burst for a profiler that slows the process
// many times over), else the case's own N.
std::int64_t eventsWanted(std::int64_t declared) {
  const char* text = std::getenv("VERNALO_BURST_N");
  const long long events = text != nullptr ? std::atoll(text) : 0;
  return events > 0 ? events : declared;
}

void BM_EventBurst(benchmark::State& state) {
  const std::int64_t events = eventsWanted(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  // A case that settles is the memory case: it runs no reference, and its process stays a minute
  // after delivery to show what memory the burst left behind.
  const std::chrono::seconds settle(state.range(2));
  const bool withReference = settle.count() == 0;
  if (!bench::isSingleThreaded()) {
    state.SkipWithError("the benchmark process must be single-threaded to fork its cases");
    return;
  }
  const int roundCount = roundsWanted();
  for (auto _ : state) {
    std::vector<Round> rounds;
    std::vector<ReferenceFigures> references;
    std::optional<Bodies> bodies;         // from the first round's first bundle
    std::vector<double> floorSeconds;     // the syncfs floor, one run after each SDK round
    std::vector<double> capFloorSeconds;  // the same for the records that fit under the cap
    for (int r = 0; r < roundCount; ++r) {
      LeanCollector collector(static_cast<std::size_t>(events));
      const auto burst = bench::runForked<BurstFigures>(
          [&] { return runBurst(collector, events, threads, settle); }, 170s + 2 * settle);
      if (!burst || burst->failure[0] != '\0') {
        state.SkipWithError(burst ? burst->failure : "the SDK's process did not finish in time");
        return;
      }
      Round round;
      round.burst = *burst;
      std::fprintf(stderr, "round %d threads: idle %s\nround %d threads: at the SDK's peak %s\n",
                   r + 1, burst->idleCensus, r + 1, burst->peakCensus);
      auto& tally = collector.tally();
      round.delivered = tally.delivered.load();
      round.duplicates = tally.duplicates.load();
      round.deliveredSeconds =
          round.delivered == 0
              ? 0.0
              : static_cast<double>(tally.lastDeliveryNanos.load() - burst->firstLogNanos) / 1e9;
      round.bundles = tally.bundles.load();
      round.sessions = tally.sessions.load();
      round.otherRequests = tally.otherRequests.load();
      round.captured = collector.capturedBundle();
      if (!bodies) bodies = bodiesOf(round.captured);
      rounds.push_back(std::move(round));
      const auto floor =
          bench::runForked<double>([&] { return runSyncfsFloor(*bodies, events); }, 300s);
      if (!floor) {
        state.SkipWithError("the floor's process did not finish in time");
        return;
      }
      floorSeconds.push_back(*floor);
      const std::int64_t capRecords = rounds.back().burst.capRecords;
      const auto capFloor =
          capRecords >= events
              ? floor
              : bench::runForked<double>([&] { return runSyncfsFloor(*bodies, capRecords); }, 300s);
      if (!capFloor) {
        state.SkipWithError("the floor's process did not finish in time");
        return;
      }
      capFloorSeconds.push_back(*capFloor);
      if (!withReference) continue;

      const auto reference = bench::runForked<ReferenceFigures>(
          [&] {
            return runReference(collector.baseUrl() + "/reference/ingest/bundles", *bodies, events);
          },
          300s);
      if (!reference) {
        state.SkipWithError("the reference's process did not finish in time");
        return;
      }
      if (reference->bundlesFailed != 0) {
        state.SkipWithError("the reference's uploads failed");
        return;
      }
      references.push_back(*reference);
    }

    // Each SDK round beside the mean of the reference rounds just before and after it.
    const double perThousand = 1000.0 / static_cast<double>(events);
    std::vector<double> ratioTime, ratioCpu, ratioCpuUser, refSeconds, refCpu, refCpuUser;
    for (std::size_t r = 0; r < references.size(); ++r) {
      const ReferenceFigures& after = references[r];
      const ReferenceFigures& before = r == 0 ? after : references[r - 1];
      const double seconds = (before.seconds + after.seconds) / 2;
      const double cpu = (before.cpu.total() + after.cpu.total()) / 2;
      const double cpuUser = (before.cpu.user + after.cpu.user) / 2;
      ratioTime.push_back(rounds[r].deliveredSeconds / seconds);
      ratioCpu.push_back(rounds[r].burst.cpu.total() / cpu);
      ratioCpuUser.push_back(rounds[r].burst.cpu.user / cpuUser);
      refSeconds.push_back(references[r].seconds);
      refCpu.push_back(references[r].cpu.total() * perThousand);
      refCpuUser.push_back(references[r].cpu.user * perThousand);
      // Each round on its own line: the reference's cost swings between rounds, and the median
      // alone hides which side moved.
      std::fprintf(stderr,
                   "round %zu: SDK %.3f (user %.3f) CPU-s per 1k, delivered in %.2f s; reference "
                   "%.3f then %.3f CPU-s per 1k; ratio_cpu %.2f\n",
                   r + 1, rounds[r].burst.cpu.total() * perThousand,
                   rounds[r].burst.cpu.user * perThousand, rounds[r].deliveredSeconds,
                   before.cpu.total() * perThousand, after.cpu.total() * perThousand,
                   ratioCpu.back());
    }
    const auto medianOf = [&](auto field) {
      std::vector<double> values;
      for (const auto& round : rounds) values.push_back(field(round));
      return median(values);
    };
    const auto worstOf = [&](auto field) {
      double worst = field(rounds.front());
      for (const auto& round : rounds) worst = std::max(worst, field(round));
      return worst;
    };
    const auto count = [](std::int64_t value) { return static_cast<double>(value); };

    const double deliveredSeconds = medianOf([](const Round& r) { return r.deliveredSeconds; });
    state.SetIterationTime(deliveredSeconds);
    std::string label;
    for (const auto& round : rounds) {
      if (round.burst.keptLog[0] != '\0')
        label += (label.empty() ? "" : "; ") + std::string(round.burst.keptLog);
    }
    state.SetLabel(label);

    const std::string& captured = rounds.front().captured;
    std::int64_t inCapture = 0;
    for (auto at = captured.find("vbseq-"); at != std::string::npos;
         at = captured.find("vbseq-", at + 1)) {
      ++inCapture;
    }
    auto& c = state.counters;
    c["rounds"] = static_cast<double>(rounds.size());
    c["delivered"] = -worstOf([&](const Round& r) { return -count(r.delivered); });
    c["lost"] = worstOf([&](const Round& r) { return count(events - r.delivered); });
    c["duplicates"] = worstOf([&](const Round& r) { return count(r.duplicates); });
    c["evicted"] = worstOf([&](const Round& r) { return count(r.burst.evicted); });
    c["queued_left"] = worstOf([&](const Round& r) { return count(r.burst.queuedLeft); });
    c["callbacks_failed"] = worstOf([&](const Round& r) { return count(r.burst.callbacksFailed); });
    c["warning_lines"] = worstOf([&](const Round& r) { return count(r.burst.warningLines); });
    c["idle_threads"] = medianOf([&](const Round& r) { return count(r.burst.idleThreads); });
    c["peak_threads"] = worstOf([&](const Round& r) { return count(r.burst.peakThreads); });
    c["sdk_peak_threads"] = worstOf([&](const Round& r) { return count(r.burst.sdkPeakThreads); });
    c["rss_idle_MiB"] = medianOf([](const Round& r) { return r.burst.idleRssMiB; });
    c["rss_peak_over_idle_MiB"] =
        worstOf([](const Round& r) { return r.burst.peakRssOverIdleMiB; });
    c["stored_s"] = medianOf([](const Round& r) {
      return static_cast<double>(r.burst.lastCallbackNanos - r.burst.firstLogNanos) / 1e9;
    });
    c["delivered_s"] = deliveredSeconds;
    c["cpu_s_per_1k"] = medianOf([&](const Round& r) { return r.burst.cpu.total() * perThousand; });
    c["cpu_user_s_per_1k"] =
        medianOf([&](const Round& r) { return r.burst.cpu.user * perThousand; });
    c["unaccounted"] =
        worstOf([&](const Round& r) { return count(events - r.delivered - r.burst.evicted); });
    c["call_us_median"] = medianOf([](const Round& r) { return r.burst.callMedianMicros; });
    c["call_us_p99"] = medianOf([](const Round& r) { return r.burst.callP99Micros; });
    c["call_us_p99_max"] = worstOf([](const Round& r) { return r.burst.callP99Micros; });
    c["delivered_s_max_over_min"] =
        worstOf([](const Round& r) { return r.deliveredSeconds; }) /
        std::max(1e-9, -worstOf([](const Round& r) { return -r.deliveredSeconds; }));
    const double storedSeconds = c["stored_s"];
    c["floor_s"] = median(floorSeconds);
    c["ratio_stored_to_floor"] = storedSeconds / std::max(1e-9, median(floorSeconds));
    c["cap_records"] =
        medianOf([](const Round& r) { return static_cast<double>(r.burst.capRecords); });
    c["stored_under_cap_s"] = medianOf([](const Round& r) {
      return static_cast<double>(r.burst.capRecordsAnsweredNanos - r.burst.firstLogNanos) / 1e9;
    });
    c["floor_under_cap_s"] = median(capFloorSeconds);
    c["ratio_under_cap_to_floor"] =
        static_cast<double>(c["stored_under_cap_s"]) / std::max(1e-9, median(capFloorSeconds));
    const double peakThreads = c["peak_threads"];
    const double sdkPeakThreads = c["sdk_peak_threads"];
    const double peakRss = c["rss_peak_over_idle_MiB"];
    if (withReference) {
      c["ref_s"] = median(refSeconds);
      c["ref_cpu_s_per_1k"] = median(refCpu);
      c["ref_cpu_user_s_per_1k"] = median(refCpuUser);
      c["ratio_time"] = median(ratioTime);
      c["ratio_cpu"] = median(ratioCpu);
      c["ratio_cpu_user"] = median(ratioCpuUser);
      c["ratio_cpu_max"] = *std::max_element(ratioCpu.begin(), ratioCpu.end());
      const double timeOfMedians = deliveredSeconds / median(refSeconds);
      const double cpuOfMedians =
          medianOf([&](const Round& r) { return r.burst.cpu.total() * perThousand; }) /
          median(refCpu);
      c["ratio_time_of_medians"] = timeOfMedians;
      c["ratio_cpu_of_medians"] = cpuOfMedians;
      // The case's lines: time and CPU within 1.5 times the reference's median round, every event
      // delivered, none evicted, at most 40 threads in all and 16 of the SDK's own, and 64 MiB
      // over idle.
      c["lines_met"] = timeOfMedians <= 1.5 && cpuOfMedians <= 1.5 && c["lost"] == 0 &&
                               c["evicted"] == 0 && peakThreads <= 40 && sdkPeakThreads <= 16 &&
                               peakRss <= 64
                           ? 1
                           : 0;
    } else {
      c["rss_settled_over_idle_MiB"] =
          worstOf([](const Round& r) { return r.burst.settledRssOverIdleMiB; });
      c["heap_settled_over_idle_MiB"] =
          worstOf([](const Round& r) { return r.burst.settledHeapOverIdleMiB; });
      // The memory case's lines: at most 64 MiB over idle at the peak, every event delivered or
      // evicted with its warning, and within 16 MiB of idle a minute later.
      c["lines_met"] = peakRss <= 64 && c["unaccounted"] == 0 &&
                               c["rss_settled_over_idle_MiB"] <= 16 &&
                               c["heap_settled_over_idle_MiB"] <= 16
                           ? 1
                           : 0;
    }
    c["bundles"] = medianOf([&](const Round& r) { return count(r.bundles); });
    c["sessions"] = medianOf([&](const Round& r) { return count(r.sessions); });
    c["other_requests"] = medianOf([&](const Round& r) { return count(r.otherRequests); });
    c["wire_B_per_event"] =
        inCapture == 0 ? 0.0
                       : static_cast<double>(captured.size()) / static_cast<double>(inCapture);
  }
}
BENCHMARK(BM_EventBurst)
    ->ArgNames({"events", "threads", "settle_s"})
    ->Args({10000, 1, 0})
    ->Args({10000, 8, 0})
    ->Args({50000, 8, 60})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
