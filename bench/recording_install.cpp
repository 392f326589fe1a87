// A whole recording install (as the composition root builds one, uploads answered at once) on the
// phone window shared by the UI benchmarks, each figure beside its reference in the same run:
//
// - BM_CapturePassVsBareRender: the main thread's time of one whole capture pass started as a new
//   screen starts one (the scheduler's pass with its time bank and telemetry, the key window and
//   top screen lookups, then in screenshot mode the mask walk and the render at the capped scale,
//   in wireframe mode the wireframe walk; the processing goes to the processing queue and is not
//   the main thread's) beside drawing the same window into a bitmap of the capped size alone.
//   Both are timed on the main thread itself; between passes, untimed, the manual clock moves 2 s
//   (the time bank refills, the throttle window ends) and the queues settle (the processing of the
//   pass completes). Arg: the mode (0 screenshot, 1 wireframe). The screen's scale is 3.
//   Beside the wall-clock "ratio", the main thread's own CPU time of each ("hot_cpu_us",
//   "reference_cpu_us", "cpu_ratio") and the times it was preempted per call ("hot_preempted",
//   "reference_preempted"): the pass wakes the processing queue's thread, which on a machine with
//   no idle core may take the main thread's core for a time slice; that wait counts in the wall
//   figure, not in the work the pass does.
// - BM_RenderPooledVsFreshFrame: the renderer's share of a screenshot pass on the main thread (the
//   window drawn at the capped scale into the frame memory, the bitmap let go at the end of the
//   pass) with its frame pool, beside the same renderer without a pool (every frame in a fresh
//   mapping, whose page faults the drawing takes). As in production, each frame's image is let go
//   on another thread after the pass (untimed), where a pooled frame is cleared for the next one.
//   The screen's scale is 3.
// - BM_RecordingHeapOverTenMinutes: ten minutes of recording on the manual clock, a label of the
//   window and a grey band below it changing at every step of the mode's throttle window (1 s
//   for screenshots, 250 ms for wireframes; masked text alone would leave every frame the same) and
//   the app asking for a capture each time, the uploads open and answered at once; the heap in use
//   (every arena, mapped blocks included) after the queues settle at minute 1 and at minute 10.
//   Goal: flat after the first minute (every cache, buffer and queue bounded): "ratio" = minute 10
//   / minute 1. Beside it the resident set after each step: freed memory the allocator keeps
//   counts there and not in the heap; "rss_mib_per_min" is its least-squares slope per recorded
//   minute from minute 1 to 10 (goal at most 0.1). Beside it the process's threads at minutes 1
//   and 10 and the most seen after any step between them ("threads_peak"): a pool thread started
//   in the window, even one that ended again, leaves its malloc arena in the resident set, a step
//   the slope cannot tell from a leak.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's count of the bytes its allocator holds for live allocations.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Interleaved.hpp"
#include "PhoneScreen.hpp"
#include "RecordingRig.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/ManualClock.hpp"
#include "platform/ui/Screen.hpp"
#include "platform/ui/controls/Label.hpp"
#include "platform/ui/graphics/BitmapContext.hpp"
#include "recording/capture/VernaloGraphicsRenderer.hpp"

namespace {

using namespace vernalo;
using namespace vernalo::platform;
using namespace std::chrono_literals;
using vernalo::bench::RecordingRig;
using SteadyClock = std::chrono::steady_clock;
using Telemetry = VernaloScreenRecordingTelemetry;

// The manual clock in force for the life of the object.
class ManualTime {
 public:
  ManualTime() { platform::Clock::install(clock_); }
  ~ManualTime() { platform::Clock::uninstall(); }
  ManualTime(const ManualTime&) = delete;
  ManualTime& operator=(const ManualTime&) = delete;
  platform::ManualClock& operator*() const { return *clock_; }

 private:
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

const char* modeName(std::int64_t arg) { return arg == 1 ? "wireframe" : "screenshot"; }

// What one call cost the thread that ran it: wall time, the thread's CPU time, and the times it
// was preempted (involuntary context switches).
struct ThreadCost {
  SteadyClock::duration wall{};
  std::chrono::nanoseconds cpu{};
  long preempted = 0;

  ThreadCost& operator+=(const ThreadCost& other) {
    wall += other.wall;
    cpu += other.cpu;
    preempted += other.preempted;
    return *this;
  }
};

std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

long threadPreemptions() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

// Runs `work` on the calling thread and returns what it cost that thread.
template <class F>
ThreadCost measured(F&& work) {
  const long preempted = threadPreemptions();
  const auto cpu = threadCpuTime();
  const auto start = SteadyClock::now();
  work();
  const auto wall = SteadyClock::now() - start;
  return ThreadCost{wall, threadCpuTime() - cpu, threadPreemptions() - preempted};
}

// The wall-clock figures of bench::report, and beside them the calling thread's own CPU time per
// call of each ("hot_cpu_us", "reference_cpu_us", "cpu_ratio") and the times it was preempted per
// call ("hot_preempted", "reference_preempted").
void reportThreadCosts(benchmark::State& state, const ThreadCost& hot,
                       const ThreadCost& reference) {
  bench::report(state, 1, hot.wall, reference.wall);
  const auto iterations = static_cast<double>(state.iterations());
  const auto cpuUs = [iterations](const ThreadCost& cost) {
    return std::chrono::duration<double, std::micro>(cost.cpu).count() / iterations;
  };
  state.counters["hot_cpu_us"] = cpuUs(hot);
  state.counters["reference_cpu_us"] = cpuUs(reference);
  state.counters["cpu_ratio"] = cpuUs(hot) / cpuUs(reference);
  state.counters["hot_preempted"] = static_cast<double>(hot.preempted) / iterations;
  state.counters["reference_preempted"] = static_cast<double>(reference.preempted) / iterations;
}

// Passes the install's scheduler ran and timed in `mode`.
double passesRun(VernaloScreenRecordingInstall& install, const char* mode) {
  const auto values = install.telemetry().histogram(
      Telemetry::Metric::passDurationMs,
      {{"mode", mode}, {"stage", rawValue(Telemetry::PassStage::acquire)}});
  return values ? static_cast<double>(values->count) : 0;
}

void BM_CapturePassVsBareRender(benchmark::State& state) {
  const char* mode = modeName(state.range(0));
  ManualTime time;
  MainLoop::startThread();
  RecordingRig::onMain([] { Screen::main().setScale(3); });
  {
    RecordingRig rig(mode);
    std::shared_ptr<Window> window;
    RecordingRig::onMain([&] { window = bench::phoneScreen(); });
    rig.install();
    rig.settle();
    const auto install = rig.live();
    // The reference: the window drawn at the renderer's capped scale (1280 pixels long edge).
    const Rect bounds = window->bounds();
    const double scale = std::min(1280.0 / bounds.height(), Screen::main().scale());
    auto bitmap =
        std::move(*BitmapContext::create(static_cast<int>(bounds.width() * scale),
                                         static_cast<int>(bounds.height() * scale), scale));
    const double before = passesRun(*install, mode);
    ThreadCost hot;
    ThreadCost reference;
    for (auto _ : state) {
      (*time).advance(2s);
      rig.settle();
      hot += RecordingRig::onMain([&] {
        return measured([&] { install->scheduler().signal(VernaloTriggerSource::newScreen); });
      });
      rig.settle();  // the pass's processing ends before the reference runs
      reference += RecordingRig::onMain([&] {
        return measured([&] {
          bitmap->clear();
          GraphicsContext::Pushed pushed(bitmap->context());
          benchmark::DoNotOptimize(window->drawHierarchy(bounds, false));
        });
      });
    }
    rig.settle();
    reportThreadCosts(state, hot, reference);
    state.counters["passes_per_iteration"] =
        (passesRun(*install, mode) - before) / static_cast<double>(state.iterations());
    state.counters["views"] = bench::countViews(*window);
    state.counters["pixels"] = static_cast<double>(bitmap->pixelWidth()) * bitmap->pixelHeight();
    RecordingRig::onMain([&] {
      window.reset();
      Application::shared().reset();
    });
  }
  RecordingRig::onMain([] { Screen::main().setScale(1); });
}
BENCHMARK(BM_CapturePassVsBareRender)
    ->ArgName("wireframe")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_RenderPooledVsFreshFrame(benchmark::State& state) {
  MainLoop::startThread();
  RecordingRig::onMain([] { Screen::main().setScale(3); });
  {
    Telemetry telemetry;
    std::optional<VernaloGraphicsRenderer> pooled;
    std::optional<VernaloGraphicsRenderer> fresh;
    std::shared_ptr<Window> window;
    RecordingRig::onMain([&] {
      window = bench::phoneScreen();
      pooled.emplace(telemetry, VernaloScreenRecordingMode::screenshot, 1280);
      fresh.emplace(telemetry, VernaloScreenRecordingMode::screenshot, 1280, 0);
    });
    const auto release = DispatchQueue::create("bench.release");
    const auto pass = [&](const VernaloGraphicsRenderer& renderer) {
      std::shared_ptr<const Image> image;
      const ThreadCost cost = RecordingRig::onMain([&] {
        return measured([&] {
          auto frame = renderer.render(*window);
          if (frame) image = std::move(frame->image);
        });
      });
      release->async([image = std::move(image)] {});
      release->sync([] {});
      return cost;
    };
    ThreadCost hot;
    ThreadCost reference;
    for (auto _ : state) {
      hot += pass(*pooled);
      reference += pass(*fresh);
    }
    reportThreadCosts(state, hot, reference);
    state.counters["pool_held"] = static_cast<double>(pooled->pool().held());
    RecordingRig::onMain([&] {
      pooled.reset();
      fresh.reset();
      window.reset();
      Application::shared().reset();
    });
  }
  RecordingRig::onMain([] { Screen::main().setScale(1); });
}
BENCHMARK(BM_RenderPooledVsFreshFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Bytes in use on the heap: allocated chunks of every arena and the blocks mapped on their own
// (under AddressSanitizer, whose allocator replaces the C library's, the bytes it holds for live
// allocations).
double heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<double>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
#endif
}

// The process's resident set in bytes (/proc/self/statm); 0 where it cannot be read.
double residentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  return read == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE))
                   : 0;
}

// The threads the process runs now (/proc/self/status); 0 where it cannot be read. A thread the
// pools start during the ten minutes brings an arena of its own, so the slope is read beside it.
double threadCount() {
  std::FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  char line[256];
  double threads = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::sscanf(line, "Threads: %lf", &threads) == 1) break;
  }
  std::fclose(file);
  return threads;
}

// The least-squares slope of readings taken one step apart, per step.
double slopePerStep(const std::vector<double>& readings) {
  const auto n = static_cast<double>(readings.size());
  if (readings.size() < 2) return 0;
  double sumX = 0;
  double sumY = 0;
  double sumXY = 0;
  double sumXX = 0;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const auto x = static_cast<double>(i);
    sumX += x;
    sumY += readings[i];
    sumXY += x * readings[i];
    sumXX += x * x;
  }
  return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

void BM_RecordingHeapOverTenMinutes(benchmark::State& state) {
  const char* mode = modeName(state.range(0));
  const auto step = state.range(0) == 1 ? 250ms : 1000ms;
  ManualTime time;
  MainLoop::startThread();
  RecordingRig::onMain([] { Screen::main().setScale(3); });
  {
    RecordingRig rig(mode);
    std::shared_ptr<Window> window;
    std::shared_ptr<Label> ticker;
    std::shared_ptr<View> band;
    RecordingRig::onMain([&] {
      window = bench::phoneScreen();
      ticker = Label::make({{16, 700}, {300, 40}}, "Tick 0");
      window->addSubview(ticker);
      band = View::make({{0, 560}, {390, 120}});
      window->addSubview(band);
    });
    rig.install();
    rig.openUpload();
    rig.settle();
    // After the queues settle, a moment for the uploads' answers on the background queues.
    const auto settledHeap = [&] {
      rig.settle();
      std::this_thread::sleep_for(200ms);
      rig.settle();
      return heapInUse();
    };
    double minute1 = 0;
    double threadsMinute1 = 0;
    double threadsPeak = 0;  // after any step from minute 1 on
    double minute10 = 0;
    std::vector<double> rss;  // after each step, from minute 1 on
    for (auto _ : state) {
      std::chrono::milliseconds elapsed{0};
      int tick = 0;
      while (elapsed < 10min) {
        RecordingRig::onMain([&] {
          // Sixty texts in turn: the toolkit's own text layout cache (bounded, about a thousand
          // layouts) is full of them after the first minute, so what grows after it is the SDK's.
          ticker->setText("Tick " + std::to_string(++tick % 60));
          // Masked text keeps its pixels whatever it says: the band, dark and light in turn, makes
          // each frame differ.
          band->setBackgroundColor(
              std::make_shared<const Color>(Color::whiteLevel(tick % 2 == 0 ? 0.1 : 0.9)));
        });
        rig.integration()->requestCapture();
        rig.settleEverything();
        (*time).advance(step);
        elapsed += step;
        rig.settleEverything();
        if (elapsed == 1min) {
          minute1 = settledHeap();
          threadsMinute1 = threadCount();
        }
        if (elapsed >= 1min) {
          rss.push_back(residentBytes());
          threadsPeak = std::max(threadsPeak, threadCount());
        }
      }
      minute10 = settledHeap();
    }
    state.counters["heap_minute1_kb"] = minute1 / 1024;
    state.counters["heap_minute10_kb"] = minute10 / 1024;
    state.counters["ratio"] = minute1 > 0 ? minute10 / minute1 : 0;
    // The resident set at minutes 1 and 10, and its least-squares slope over every step between
    // them in MiB per minute (goal: at most 0.1): a fit, as freed memory the allocator holds
    // between two releases comes and goes.
    if (!rss.empty()) {
      const double stepsPerMinute = static_cast<double>(1min / step);
      state.counters["rss_minute1_kb"] = rss.front() / 1024;
      state.counters["threads_minute1"] = threadsMinute1;
      state.counters["threads_minute10"] = threadCount();
      state.counters["threads_peak"] = threadsPeak;
      state.counters["rss_minute10_kb"] = rss.back() / 1024;
      state.counters["rss_mib_per_min"] = slopePerStep(rss) * stepsPerMinute / (1024.0 * 1024.0);
    }
    state.counters["passes"] = passesRun(*rig.live(), mode);
    state.counters["frames"] = static_cast<double>(
        rig.live()->telemetry().counter(Telemetry::Metric::framesCaptured, {{"mode", mode}}));
    state.counters["frames_deduplicated"] = static_cast<double>(
        rig.live()->telemetry().counter(Telemetry::Metric::framesSkippedDedup, {{"mode", mode}}));
    state.counters["uploads"] = static_cast<double>(rig.transport().requests());
    state.counters["uploaded_kb"] = static_cast<double>(rig.transport().bytes()) / 1024;
    RecordingRig::onMain([&] {
      ticker.reset();
      band.reset();
      window.reset();
      Application::shared().reset();
    });
  }
  RecordingRig::onMain([] { Screen::main().setScale(1); });
}
BENCHMARK(BM_RecordingHeapOverTenMinutes)
    ->ArgName("wireframe")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
