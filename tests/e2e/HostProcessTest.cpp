// The host's process stays its own: a host may load the SDK with dlopen (through a plug-in, or the
// library itself, as a language binding does) and unload it; a host that closed its standard
// descriptors loses nothing and is not ended by the SDK's log lines; and a program the host starts
// inherits none of the SDK's descriptors.
//
// Each host is a program of its own (tests/host/PluginHost.cpp with its plug-in
// tests/host/HostPlugin.cpp, and tests/host/DescriptorHost.cpp), run against a collector of this
// process.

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

}  // namespace
}  // namespace vernalo::testing
