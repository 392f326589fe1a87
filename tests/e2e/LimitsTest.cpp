// A host under a file-size limit (RLIMIT_FSIZE, as `ulimit -f` or a service manager sets one) is
// never ended by a write of the SDK's: an event whose record the limit refuses is refused through
// its callback with an error naming the limit, the events before and after it that fit are taken
// and delivered, a settings-store change the limit refuses leaves the store writable, and nothing
// half-written stays in the app folder.
//
// The host is a program of its own (tests/host/LimitHost.cpp) that lowers its own limit first
// thing, SIGXFSZ left at its default disposition, run against a collector of this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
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
constexpr auto kRunLimit = std::chrono::seconds(120);
// How long the events a host was told were taken may take to reach the collector.
constexpr auto kDeliveryWait = std::chrono::seconds(60);
constexpr std::size_t kFileSizeLimit = 1024 * 1024;  // `ulimit -f 1024`

// Nothing reports leaks of a host that leaves with the SDK's threads at work.
const std::vector<std::string> kHostEnvironment = {"ASAN_OPTIONS=detect_leaks=0",
                                                   "TSAN_OPTIONS=report_thread_leaks=0"};

class FileSizeLimit : public ::testing::Test {
 protected:
  FileSizeLimit() {
    fs::create_directories(base_);
    collector_.answer("/sdk/sessions",
                      ScriptedAnswer::reply(200, test::startAnswer("tok-limit", "ses-limit")));
  }
  ~FileSizeLimit() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Runs the host with a large event (and store value) of `largeBytes` under the limit, until the
  // collector holds every event it was told was taken.
  ReportingHostRun runHost(const std::string& name, std::size_t largeBytes) {
    const fs::path folder = base_ / name;
    const fs::path report = base_ / (name + ".report");
    return runReportingHost(collector_, VERNALO_LIMIT_HOST,
                            {collector_.baseUrl(), folder.string(), report.string(),
                             std::to_string(kFileSizeLimit), std::to_string(largeBytes)},
                            kHostEnvironment, folder, report, base_ / (name + ".log"), kRunLimit,
                            kDeliveryWait);
  }

  static std::vector<std::string> smallEvents() {
    std::vector<std::string> names;
    for (const char* prefix : {"before_", "after_"}) {
      for (int k = 0; k < 5; ++k) names.push_back(prefix + std::to_string(k));
    }
    return names;
  }

  const fs::path base_ =
      fs::temp_directory_path() / ("vernalo-file-size-limit-" + std::to_string(::getpid()));
  test::TestCollector collector_;
};

TEST_F(FileSizeLimit, AnEventPastTheLimitIsRefusedThroughItsCallbackAndTheHostGoesOn) {
  const ReportingHostRun run = runHost("large", 2'000'000);
  // Not ended by SIGXFSZ (runProgram answers -1 for a signal), its disposition still the default.
  EXPECT_EQ(run.status, 0) << run.reported << run.output;
  EXPECT_EQ(linesAfter(run.reported, "sigxfsz "), (std::vector<std::string>{"default", "default"}))
      << run.reported;
  EXPECT_NE(run.reported.find("stopped"), std::string::npos) << run.reported;

  // The large event is refused with an error that names the limit; every small one is taken, and
  // delivered, before and after it.
  const auto refused = linesAfter(run.reported, "refused ");
  ASSERT_EQ(refused.size(), 1U) << run.reported;
  EXPECT_EQ(refused[0].rfind("large: ", 0), 0U) << refused[0];
  EXPECT_NE(refused[0].find("file-size limit"), std::string::npos) << refused[0];
  auto taken = linesAfter(run.reported, "taken ");
  std::sort(taken.begin(), taken.end());
  auto expected = smallEvents();
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(taken, expected) << run.reported;
  EXPECT_TRUE(run.missing.empty()) << run.missing.size() << " taken events never arrived";
  EXPECT_EQ(undelivered(collector_, {"large"}), std::vector<std::string>{"large"});
  EXPECT_NE(run.output.find("file-size limit"), std::string::npos) << run.output;

  // The store refused the large map and took the value after it; nothing half-written stays.
  EXPECT_EQ(linesAfter(run.reported, "store holds "),
            std::vector<std::string>{"tremok_customCrashKeys"})
      << run.reported;
  EXPECT_TRUE(linesAfter(run.reported, "leftover ").empty()) << run.reported;
  EXPECT_TRUE(linesAfter(run.reported, "larger ").empty()) << run.reported;
}

TEST_F(FileSizeLimit, AnEventThatFitsUnderTheLimitIsTakenAndDelivered) {
  // The control: the same host and limit with a large event of 100 KB.
  const ReportingHostRun run = runHost("fits", 100'000);
  EXPECT_EQ(run.status, 0) << run.reported << run.output;
  EXPECT_TRUE(linesAfter(run.reported, "refused ").empty()) << run.reported;
  auto taken = linesAfter(run.reported, "taken ");
  EXPECT_EQ(taken.size(), 11U) << run.reported;
  EXPECT_NE(std::find(taken.begin(), taken.end(), "large"), taken.end()) << run.reported;
  EXPECT_TRUE(run.missing.empty()) << run.missing.size() << " taken events never arrived";
  EXPECT_EQ(linesAfter(run.reported, "store holds "),
            (std::vector<std::string>{"tremok_defaultEventParameters", "tremok_customCrashKeys"}))
      << run.reported;
  EXPECT_TRUE(linesAfter(run.reported, "leftover ").empty()) << run.reported;
}

}  // namespace
}  // namespace vernalo::testing
