// A host where threads are scarce (a container's pids limit, RLIMIT_NPROC for its user) is
// answered for everything it asks although the SDK cannot make the threads it would: the start
// completes (with failure where nothing of the SDK could run), every event's callback is answered,
// no event acknowledged is lost (a second, unlimited run of the host on the same app folder
// delivers what the first could not), and the host stops and leaves without hanging.
//
// The host is a program of its own (tests/host/ThreadLimitHost.cpp) whose seccomp filter refuses
// new threads past a count from a given moment, as the kernel refuses them past a limit (for root
// too, which RLIMIT_NPROC would not hold). A sanitizer's runtime makes threads of its own and
// meets the refusals first, so these run in the build without sanitizers only.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "PublicApiSupport.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {
namespace {

namespace fs = std::filesystem;
using test::ScriptedAnswer;

// Only a hung host reaches it.
constexpr auto kRunLimit = std::chrono::seconds(150);
// How long the events a host was told were taken may take to reach the collector.
constexpr auto kDeliveryWait = std::chrono::seconds(60);

const std::vector<std::string> kHostEnvironment = {"ASAN_OPTIONS=detect_leaks=0",
                                                   "TSAN_OPTIONS=report_thread_leaks=0"};

struct LimitCase {
  const char* name;
  const char* moment;  // when the limit begins: "start", "burst", "lull" or "never"
  int cap;             // threads the process may have from then on (0: no new one at all)
  int events;
  // The start's outcome when it is known for the case ("" when either is right).
  const char* start;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& limit) { return out << limit.name; }

class ThreadLimit : public ::testing::TestWithParam<LimitCase> {
 protected:
  ThreadLimit() {
    fs::create_directories(base_);
    collector_.answer("/sdk/sessions",
                      ScriptedAnswer::reply(200, test::startAnswer("tok-threads", "ses-threads")));
  }
  ~ThreadLimit() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Runs the host on `folder` with the limit of `limit` (or none).
  ReportingHostRun runHost(const std::string& name, const fs::path& folder, const char* moment,
                           int cap, int events) {
    const fs::path report = base_ / (name + ".report");
    return runReportingHost(collector_, VERNALO_THREAD_LIMIT_HOST,
                            {collector_.baseUrl(), folder.string(), report.string(), moment,
                             std::to_string(cap), std::to_string(events)},
                            kHostEnvironment, folder, report, base_ / (name + ".log"), kRunLimit,
                            kDeliveryWait);
  }

  // Runs the host without a limit and without events on `folder` until the collector holds every
  // event of `taken` (or the delivery wait passed); its exit status.
  int drain(const fs::path& folder, const std::vector<std::string>& taken) {
    std::error_code ignored;
    fs::remove(folder / "delivered", ignored);
    auto host = std::async(std::launch::async, [&] {
      return runProgram(VERNALO_THREAD_LIMIT_HOST,
                        {collector_.baseUrl(), folder.string(), (base_ / "drain.report").string(),
                         "never", "0", "0"},
                        kHostEnvironment, base_ / "drain.log", kRunLimit);
    });
    eventually([&] { return undelivered(collector_, taken).empty(); }, kDeliveryWait);
    std::ofstream(folder / "delivered").put('\n');
    return host.get();
  }

  const fs::path base_ =
      fs::temp_directory_path() / ("vernalo-thread-limit-" + std::to_string(::getpid()));
  test::TestCollector collector_;
};

TEST_P(ThreadLimit, EveryAnswerArrivesAndNothingAcknowledgedIsLost) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime makes threads of its own, which the limit refuses";
#endif
  const LimitCase& limit = GetParam();
  const fs::path folder = base_ / "app";
  const ReportingHostRun run = runHost("limited", folder, limit.moment, limit.cap, limit.events);

  // The start completed, every event was answered, the stop completed, and the host left.
  EXPECT_EQ(run.status, 0) << run.reported << run.output;
  const auto started = linesAfter(run.reported, "start ");
  ASSERT_EQ(started.size(), 1U) << run.reported << run.output;
  if (*limit.start != '\0') {
    EXPECT_EQ(started[0], limit.start) << run.output;
  }
  const auto taken = linesAfter(run.reported, "taken ");
  const auto refused = linesAfter(run.reported, "refused ");
  EXPECT_EQ(taken.size() + refused.size(), static_cast<std::size_t>(limit.events)) << run.reported;
  EXPECT_NE(run.reported.find("\nstopped\n"), std::string::npos) << run.reported << run.output;
  if (started[0] == "success") {
    // An event refused after a start that succeeded names the thread limit.
    for (const auto& line : refused) EXPECT_NE(line.find("thread"), std::string::npos) << line;
  } else {
    // After a start that failed every event is refused, and the log says why.
    EXPECT_TRUE(taken.empty()) << run.reported;
    EXPECT_NE(run.output.find("thread"), std::string::npos) << run.output;
  }
  if (std::string(limit.moment) == "never") {
    EXPECT_TRUE(refused.empty()) << run.reported;
  }

  // What the limited run took and could not deliver, a run without a limit delivers.
  if (!run.missing.empty()) {
    EXPECT_EQ(drain(folder, taken), 0);
  }
  EXPECT_TRUE(undelivered(collector_, taken).empty())
      << undelivered(collector_, taken).size() << " of " << taken.size()
      << " taken events never arrived";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadLimit,
    ::testing::Values(
        // The control: no limit.
        LimitCase{"NoLimit", "never", 0, 200, "success"},
        // No thread at all from the moment the start is called.
        LimitCase{"NoNewThreadFromTheStart", "start", 0, 40, "failure"},
        // A few threads in all: the host's two, the main loop's, and two more.
        LimitCase{"FiveThreadsInAll", "start", 5, 100, ""},
        // About eight threads in all: the start mostly succeeds (it fails where the pool took the
        // threads the clock needed), and no work waits for a thread the system refuses.
        LimitCase{"EightThreadsInAll", "start", 8, 100, ""},
        // The start succeeded; no new thread from the middle of a burst of events on.
        LimitCase{"NoNewThreadFromTheMiddleOfABurst", "burst", 0, 200, "success"},
        // The start succeeded; no new thread once half of the events are answered and the SDK's
        // idle threads have ended.
        LimitCase{"NoNewThreadAfterALull", "lull", 0, 200, "success"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vernalo::testing
