// The host's process stays its own: a host may load the SDK with dlopen (through a plug-in, or the
// library itself, as a language binding does) and unload it; a host that closed its standard
// descriptors loses nothing and is not ended by the SDK's log lines; and a program the host starts
// inherits none of the SDK's descriptors. A host that sets a locale whose numbers have a comma
// (for the whole process, for numbers alone or through C++), before or after the start, gets every
// number the SDK writes with a point all the same.
//
// Each host is a program of its own (tests/host/PluginHost.cpp with its plug-in
// tests/host/HostPlugin.cpp, tests/host/DescriptorHost.cpp and tests/host/LocaleHost.cpp), run
// against a collector of this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "PublicApiSupport.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/CommaLocale.hpp"
#include "support/common/Eventually.hpp"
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

// Nothing reports leaks (of memory or of threads not joined) of a host that leaves with the SDK's
// threads at work.
const std::vector<std::string> kHostEnvironment = {"ASAN_OPTIONS=detect_leaks=0",
                                                   "TSAN_OPTIONS=report_thread_leaks=0"};

class HostProcess : public ::testing::Test {
 protected:
  HostProcess() {
    fs::create_directories(base_);
    collector_.answer("/sdk/sessions",
                      ScriptedAnswer::reply(200, test::startAnswer("tok-host", "ses-host")));
  }
  ~HostProcess() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  const fs::path base_ =
      fs::temp_directory_path() / ("vernalo-host-process-" + std::to_string(::getpid()));
  test::TestCollector collector_;
};

TEST_F(HostProcess, APluginLoadedWithDlopenRunsTheSdkAndUnloads) {
  constexpr int kEvents = 40;
  for (const std::string order : {"plugin", "library-first"}) {
    SCOPED_TRACE(order);
    const fs::path folder = base_ / order;
    const fs::path log = base_ / (order + ".log");
    fs::create_directories(folder);
    auto host = std::async(std::launch::async, [&] {
      return runProgram(VERNALO_PLUGIN_HOST,
                        {VERNALO_HOST_PLUGIN, VERNALO_SDK_LIBRARY, order, collector_.baseUrl(),
                         folder.string(), std::to_string(kEvents)},
                        kHostEnvironment, log, kRunLimit);
    });
    // Every event the plug-in logged reaches the collector before it stops.
    std::vector<std::string> names;
    for (int i = 0; i < kEvents; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", i);
      names.push_back(order + "_event_" + number);
    }
    const bool delivered = eventually(
        [&] {
          return undelivered(collector_, names).empty() ||
                 host.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        },
        kDeliveryWait);
    std::ofstream(folder / "delivered").put('\n');
    const int status = host.get();
    const std::string output = contentOf(log);
    EXPECT_TRUE(delivered && undelivered(collector_, names).empty()) << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("plugin: " + std::to_string(kEvents) + " events taken"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("plugin: stopped"), std::string::npos) << output;
    EXPECT_NE(output.find("host: unloaded, the plug-in's run returned 0"), std::string::npos)
        << output;
  }
  EXPECT_EQ(collector_.requestsTo("/sdk/sessions").size(), 2U);
}

// Runs the descriptor host in `mode` on an app folder of its own; once it says every event is
// answered, waits until the collector holds every event it was told was taken, then lets it stop.
// Its exit status; its report in `reported`, the events still missing in `missing`.
int runStandardHost(const test::TestCollector& collector, const fs::path& base,
                    const std::string& mode, std::string& reported,
                    std::vector<std::string>& missing, std::string& output) {
  const fs::path folder = base / mode;
  const fs::path report = base / (mode + ".report");
  auto run = runReportingHost(collector, VERNALO_DESCRIPTOR_HOST,
                              {mode, collector.baseUrl(), folder.string(), report.string()},
                              kHostEnvironment, folder, report, base / (mode + ".log"), kRunLimit,
                              kDeliveryWait);
  reported = std::move(run.reported);
  missing = std::move(run.missing);
  output = std::move(run.output);
  return run.status;
}

TEST_F(HostProcess, AHostWithItsStandardDescriptorsClosedLosesNothing) {
  std::string reported;
  std::string output;
  std::vector<std::string> missing;
  const int status =
      runStandardHost(collector_, base_, "closed-standard", reported, missing, output);
  EXPECT_EQ(status, 0) << reported;
  EXPECT_NE(reported.find("stopped"), std::string::npos) << reported;
  // 4 rounds of 30 events, 3 of every 10 refused.
  EXPECT_EQ(linesAfter(reported, "taken ").size(), 120U) << reported;
  EXPECT_EQ(linesAfter(reported, "refused "), std::vector<std::string>{"24"}) << reported;
  // Its standard descriptors were taken back before the SDK opened anything: they (and the log
  // lines written to 2) lead nowhere, not into a connection or a file of the SDK's.
  EXPECT_EQ(linesAfter(reported, "standard "),
            (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}))
      << reported;
  EXPECT_TRUE(missing.empty()) << missing.size() << " taken events never arrived, first "
                               << missing.front();
  // Nothing but the SDK's requests reached the collector: no log line ran into a request.
  for (const auto& request : collector_.requests()) {
    EXPECT_TRUE(request.path == "/sdk/sessions" || request.path == kBundlesPath) << request.path;
  }
}

TEST_F(HostProcess, TheSameHostWithItsStandardDescriptorsOpenWritesItsErrorLinesThere) {
  // The control: the rounds do write error lines, to the standard error the host was given.
  std::string reported;
  std::string output;
  std::vector<std::string> missing;
  const int status = runStandardHost(collector_, base_, "open-standard", reported, missing, output);
  EXPECT_EQ(status, 0) << reported;
  EXPECT_TRUE(missing.empty()) << missing.size() << " taken events never arrived";
  EXPECT_NE(output.find("Event refused: "), std::string::npos) << output;
  EXPECT_NE(output.find("Batch upload failed: No events available for upload"), std::string::npos)
      << output;
}

TEST_F(HostProcess, AProgramTheHostStartsHoldsNoDescriptorOfTheSdk) {
  const fs::path folder = base_ / "spawn";
  const fs::path report = base_ / "spawn.report";
  const fs::path log = base_ / "spawn.log";
  fs::create_directories(folder);
  const int status = runProgram(VERNALO_DESCRIPTOR_HOST,
                                {"spawn", collector_.baseUrl(), folder.string(), report.string()},
                                kHostEnvironment, log, kRunLimit);
  const std::string reported = contentOf(report);
  EXPECT_EQ(status, 0) << reported << contentOf(log);
  EXPECT_TRUE(linesAfter(reported, "leaked ").empty()) << reported;
  // The control: when the programs started, the SDK held connections of its own.
  bool socket = false;
  for (const auto& line : linesAfter(reported, "sdk ")) {
    socket = socket || line.find("socket:[") != std::string::npos;
  }
  EXPECT_TRUE(socket) << reported;
  EXPECT_NE(reported.find("stopped"), std::string::npos) << reported;
}

// A daemon-like host closes 0, 1 and 2 after the start and keeps writing lines there while it logs
// events (tests/host/DescriptorHost.cpp, late-closed). The collector refuses its bundles (500), so
// what it took stays on disk to be looked at; then a second process on the same folder (drain)
// sends it all to a collector that takes it.
class LateStandardDescriptors : public HostProcess {
 protected:
  struct Run {
    int status = 0;
    std::string reported;
    std::string output;
    std::vector<std::string> taken;
    std::vector<std::string> markedFiles;  // the SDK's files that hold a line of the host's
    std::vector<std::string> missing;      // taken, and not at the collector after the drain
    int drainStatus = 0;
    std::string drainReport;
  };

  Run run(const std::string& mode) {
    Run run;
    const fs::path folder = base_ / mode;
    fs::create_directories(folder);
    collector_.answer(kBundlesPath, ScriptedAnswer::reply(500));
    const fs::path report = base_ / (mode + ".report");
    const fs::path log = base_ / (mode + ".log");
    run.status = runProgram(VERNALO_DESCRIPTOR_HOST,
                            {mode, collector_.baseUrl(), folder.string(), report.string()},
                            kHostEnvironment, log, kRunLimit);
    run.reported = contentOf(report);
    run.output = contentOf(log);
    run.taken = linesAfter(run.reported, "taken ");
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file() &&
          contentOf(entry.path()).find(kHostMarker) != std::string::npos) {
        run.markedFiles.push_back(fs::relative(entry.path(), folder).string());
      }
    }
    // Only what the second process sends counts as delivered.
    collector_.clearRequests();
    collector_.answer(kBundlesPath, ScriptedAnswer::reply(200, "{}"));
    const fs::path drainReport = base_ / (mode + ".drain.report");
    auto drain = std::async(std::launch::async, [&] {
      return runProgram(VERNALO_DESCRIPTOR_HOST,
                        {"drain", collector_.baseUrl(), folder.string(), drainReport.string()},
                        kHostEnvironment, base_ / (mode + ".drain.log"), kRunLimit);
    });
    eventually([&] { return undelivered(collector_, run.taken).empty(); }, kDeliveryWait);
    std::ofstream(folder / "delivered").put('\n');
    run.drainStatus = drain.get();
    run.drainReport = contentOf(drainReport);
    run.missing = undelivered(collector_, run.taken);
    return run;
  }

  static constexpr const char* kHostMarker = "HOST-LINE";
  static constexpr std::size_t kEvents = 300;
};

TEST_F(LateStandardDescriptors, ClosedAfterTheStartTheyLeadNoHostLineIntoTheSdkAndLoseNothing) {
  const Run run = this->run("late-closed");
  EXPECT_EQ(run.status, 0) << run.reported;
  EXPECT_NE(run.reported.find("\nstopped\n"), std::string::npos) << run.reported;
  EXPECT_EQ(run.taken.size(), kEvents) << run.reported;
  // The host wrote its lines all along.
  const auto lines = linesAfter(run.reported, "host lines ");
  ASSERT_EQ(lines.size(), 1U) << run.reported;
  EXPECT_GT(std::stol(lines.front()), 100) << run.reported;
  // Once the events are answered no standard number leads to anything of the SDK's: each leads
  // to /dev/null or nowhere. (While the host ran, a file the kernel answered on a standard number
  // stood there for the instant before it was moved, longer when its thread was preempted: the
  // report's "held" lines name those seen twice in a row, shown with a failure; what the host
  // wrote meanwhile is judged by the files below.)
  const auto standard = linesAfter(run.reported, "standard ");
  EXPECT_EQ(standard.size(), 3U) << run.reported;
  for (const auto& line : standard) {
    EXPECT_TRUE(line.ends_with(" /dev/null") || line.ends_with(" closed")) << line;
  }
  EXPECT_TRUE(run.markedFiles.empty())
      << run.markedFiles.size() << " files of the SDK hold a host line, the first "
      << run.markedFiles.front();
  EXPECT_EQ(run.drainStatus, 0) << run.drainReport;
  EXPECT_TRUE(run.missing.empty())
      << run.missing.size() << " of " << run.taken.size() << " acknowledged events lost, the first "
      << run.missing.front();
}

TEST_F(LateStandardDescriptors, LeftOpenTheHostLinesGoWhereTheHostSentThemAndNothingIsLost) {
  // The control: the same host with 0, 1 and 2 as it got them.
  const Run run = this->run("late-open");
  EXPECT_EQ(run.status, 0) << run.reported;
  EXPECT_EQ(run.taken.size(), kEvents) << run.reported;
  // Each way the host writes reached its output.
  for (const char* way : {" printf\n", " fprintf\n", " cout\n", " write\n"}) {
    EXPECT_NE(run.output.find(way), std::string::npos) << way;
  }
  EXPECT_TRUE(run.markedFiles.empty()) << run.markedFiles.front();
  EXPECT_EQ(run.drainStatus, 0) << run.drainReport;
  EXPECT_TRUE(run.missing.empty()) << run.missing.size() << " acknowledged events lost";
}

// While a thread of the host keeps making Unix socket pairs and sockets without close-on-exec,
// the SDK starts and the host makes URL sessions of its own (tests/host/DescriptorHost.cpp,
// pair-churn): none of the host's sockets gains close-on-exec, and a program the host starts then
// inherits none of the SDK's descriptors (curl's wake-up pairs among them).
TEST_F(HostProcess, OnlyCurlsOwnWakeUpPairIsMarkedWhileAHostThreadMakesSocketPairs) {
  const fs::path folder = base_ / "pair-churn";
  const fs::path report = base_ / "pair-churn.report";
  const fs::path log = base_ / "pair-churn.log";
  fs::create_directories(folder);
  const int status =
      runProgram(VERNALO_DESCRIPTOR_HOST,
                 {"pair-churn", collector_.baseUrl(), folder.string(), report.string()},
                 kHostEnvironment, log, kRunLimit);
  const std::string reported = contentOf(report);
  EXPECT_EQ(status, 0) << reported << contentOf(log);
  EXPECT_EQ(linesAfter(reported, "marked "), std::vector<std::string>{"0"}) << reported;
  EXPECT_TRUE(linesAfter(reported, "leaked ").empty()) << reported;
  // The controls: the host did make pairs all along, and when the program started the SDK and
  // the sessions held sockets of their own, two of curl's for each session at least.
  const auto made = linesAfter(reported, "made ");
  ASSERT_EQ(made.size(), 1U) << reported;
  EXPECT_GT(std::stol(made.front()), 1000) << reported;
  std::size_t sockets = 0;
  for (const auto& line : linesAfter(reported, "sdk ")) {
    if (line.find("socket:[") != std::string::npos) ++sockets;
  }
  EXPECT_GE(sockets, 2U * 24U) << reported;
  EXPECT_NE(reported.find("stopped"), std::string::npos) << reported;
}

// The locale is made by the test (test::makeCommaLocale) and found through LOCPATH; LC_ALL names it
// for the host that takes its locale from the environment. Each row is a host of its own, on an
// app folder of its own, with the numbers 3.14159 ("%.2f") and 2.5 ("%.1f") in a health message
// that goes out with a recorded error's report, and 3.14 and 2.5 in an event. The last row is the
// control: the C locale kept.
TEST_F(HostProcess, NumbersTheSdkWritesKeepTheirPointWhateverLocaleTheHostSets) {
  const auto locales = test::makeCommaLocale(base_ / "locale");
  ASSERT_TRUE(locales) << locales.error();
  struct Row {
    const char* way;
    const char* when;
  };
  const Row rows[] = {{"all", "before"},    {"all", "after"},     {"numeric", "before"},
                      {"numeric", "after"}, {"global", "before"}, {"global", "after"},
                      {"none", "after"}};
  struct Run {
    std::string tag;
    int status = 0;
    std::string output;
    bool delivered = false;
  };
  std::vector<std::future<Run>> runs;
  for (const Row& row : rows) {
    runs.push_back(std::async(std::launch::async, [this, row, &locales] {
      Run run;
      run.tag = std::string(row.way) + "_" + row.when;
      const fs::path folder = base_ / run.tag;
      const fs::path log = base_ / (run.tag + ".log");
      std::vector<std::string> environment = kHostEnvironment;
      environment.push_back("LOCPATH=" + locales->string());
      environment.push_back(std::string("LC_ALL=") + test::kCommaLocale);
      auto host = std::async(std::launch::async, [&] {
        return runProgram(
            VERNALO_LOCALE_HOST,
            {row.way, row.when, test::kCommaLocale, collector_.baseUrl(), folder.string(), run.tag},
            environment, log, kRunLimit);
      });
      run.delivered = eventually(
          [&] {
            return !bundlesWith(collector_, "(" + run.tag + ")").empty() &&
                   !bundlesWith(collector_, "locale_" + run.tag).empty();
          },
          kDeliveryWait);
      fs::create_directories(folder);
      std::ofstream(folder / "delivered").put('\n');
      run.status = host.get();
      run.output = contentOf(log);
      return run;
    }));
  }
  for (auto& future : runs) {
    const Run run = future.get();
    SCOPED_TRACE(run.tag);
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(run.delivered) << run.output;
    // Control: the locale took hold in the host (the C locale's point in the control row).
    const bool control = run.tag.rfind("none_", 0) == 0;
    EXPECT_NE(
        run.output.find(control ? "host: the locale writes 3.14" : "host: the locale writes 3,14"),
        std::string::npos)
        << run.output;
    const auto health = bundlesWith(collector_, "(" + run.tag + ")");
    ASSERT_FALSE(health.empty());
    EXPECT_NE(health.front().body.find("ratio 3.14 of 2.5 items (" + run.tag + ")"),
              std::string::npos)
        << health.front().body.substr(0, 4000);
    for (const auto& event : bundlesWith(collector_, "locale_" + run.tag)) {
      EXPECT_NE(event.body.find("3.14"), std::string::npos) << event.body.substr(0, 4000);
      EXPECT_NE(event.body.find("2.5"), std::string::npos) << event.body.substr(0, 4000);
    }
  }
  // No number with a comma in anything the hosts sent.
  for (const auto& request : collector_.requestsTo(kBundlesPath)) {
    EXPECT_EQ(request.body.find("3,14"), std::string::npos) << request.body.substr(0, 4000);
    EXPECT_EQ(request.body.find("2,5 items"), std::string::npos) << request.body.substr(0, 4000);
  }
}

}  // namespace
}  // namespace vernalo::testing
