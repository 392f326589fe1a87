// A host may leave at any moment after the start, with screen recording and crash reporting on:
// by returning from main, by std::exit on a thread of its own, at a stop's completion, or through
// an exit handler of its own that takes a while, each right after a burst of events whose answers
// it does not wait for. Every such run exits with status 0 and leaves no crash report, so the
// next start (the next run, on the same app folder) sends none. So does a host that initialised
// OpenSSL or curl of its own before the start, which arms OpenSSL's clean-up at exit, and every
// event such a host saw acknowledged arrives. And a child it forks without exec in the middle of a
// burst is answered at once and leaves at once, while the parent's events all arrive. A host that
// cleans OpenSSL up itself (OPENSSL_cleanup) before it returns from main, while the SDK's threads
// still make and send events over plain HTTP, exits cleanly too. Hosts that end their process in
// each stop's completion, one after another on one app folder, deliver no event twice.
//
// The host is a program of its own (tests/host/LeavingHost.cpp), built as a host builds one and
// run against a collector of this process. Its crash handlers are the SDK's: the sanitizers are
// told to leave the fatal signals alone, as in the crash suite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// The start answer: crash reporting and screenshot recording on.
std::string answerWithCrashReportingAndRecording() {
  std::string answer = test::startAnswer("tok-leaving", "ses-leaving",
                                         R"(,"screenRecordingSettings":{"mode":"Screenshot"})");
  const std::string off = R"("crashReportingEnabled":false)";
  answer.replace(answer.find(off), off.size(), R"("crashReportingEnabled":true)");
  return answer;
}

// The crash handlers in the host are the SDK's alone; nothing reports leaks (of memory or of
// threads not joined) of a process that leaves with its threads at work.
const std::vector<std::string> kHostEnvironment = {
    "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:"
    "allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0",
    "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
    "use_sigaltstack=0:print_stacktrace=1",
    "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
    "use_sigaltstack=0:report_thread_leaks=0"};

// The crash reports (finished or half written) under an app folder.
std::vector<fs::path> crashReports(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code error;
  const fs::path folder = root / "Library" / "Caches" / "crash-reports";
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().find("-report-") != std::string::npos) {
      found.push_back(it->path());
    }
  }
  return found;
}

// The start of a crash report, with what crashed where, for a failure's message.
std::string reportText(const fs::path& report) {
  return "\n" + report.string() + ":\n" + contentOf(report).substr(0, 12000) + "\n";
}

// Fatal crash reports the collector received, directly or in a bundle.
std::size_t fatalReportsReceived(const test::TestCollector& collector) {
  std::size_t count = collector.requestsTo("/sdk/errors").size();
  count += bundlesWith(collector, R"("isFatal":true)").size();
  return count;
}

class Leaving : public ::testing::Test {
 protected:
  Leaving() {
    fs::create_directories(base_);
    collector_.answer("/sdk/sessions",
                      ScriptedAnswer::reply(200, answerWithCrashReportingAndRecording()));
    collector_.answer("/sdk/errors", ScriptedAnswer::reply(200, "{}"));
  }
  ~Leaving() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  // Runs the host once (with `ownTls` initialised first when given); its exit status, its output
  // kept in `output`.
  int runHost(const std::string& mode, const fs::path& root, int delayMs, std::string& output,
              const std::string& ownTls = "") {
    const fs::path log =
        base_ / (root.filename().string() + "-" + mode + "-" + std::to_string(delayMs) + ".log");
    std::vector<std::string> arguments = {mode, collector_.baseUrl(), root.string(),
                                          std::to_string(delayMs)};
    if (!ownTls.empty()) arguments.push_back(ownTls);
    const int status =
        runProgram(VERNALO_LEAVING_HOST, arguments, kHostEnvironment, log, kRunLimit);
    output = contentOf(log);
    return status;
  }

  struct Failure {
    std::string what;
    std::string output;
  };

  // Runs the host on app folder `root` once per delay, leaving the way `mode` names: each run is
  // the next start of the one before it, so a crash report a run left is sent by the next. The
  // failures (a status other than 0, a crash report left); the events the runs saw acknowledged
  // are added to `acknowledged`.
  std::vector<Failure> leaveAtDelays(const std::string& mode, const fs::path& root,
                                     const std::vector<int>& delays, const std::string& ownTls,
                                     std::vector<std::string>& acknowledged) {
    std::vector<Failure> failures;
    for (const int delay : delays) {
      std::string output;
      const int status = runHost(mode, root, delay, output, ownTls);
      const std::string run = root.filename().string() + " after " + std::to_string(delay) + " ms";
      if (status != 0) {
        failures.push_back({run + ": exit status " + std::to_string(status), output});
      }
      if (const auto left = crashReports(root); !left.empty()) {
        failures.push_back({run + ": left a crash report " + left.front().string(),
                            output + reportText(left.front())});
        for (const auto& file : left) fs::remove(file);
      }
      static const std::regex kAcknowledged("acknowledged (\\S+)");
      for (std::sregex_iterator it(output.begin(), output.end(), kAcknowledged), end; it != end;
           ++it) {
        acknowledged.push_back("\"" + (*it)[1].str() + "\"");
      }
    }
    // Crash reporting was on: its package made its folder.
    if (!fs::exists(root / "Library" / "Caches" / "crash-reports")) {
      failures.push_back({root.filename().string() + ": crash reporting was never on", ""});
    }
    return failures;
  }

  // Adds a test failure for each failure of the rows; how many there were.
  static std::size_t reportFailures(std::vector<std::future<std::vector<Failure>>>& rows) {
    std::size_t failed = 0;
    for (auto& row : rows) {
      for (const Failure& failure : row.get()) {
        ++failed;
        ADD_FAILURE() << failure.what << "\n" << failure.output;
      }
    }
    return failed;
  }

  // Every JSON string of `body`, quotes included, once each.
  static std::unordered_set<std::string_view> stringsOf(std::string_view body) {
    std::unordered_set<std::string_view> strings;
    std::size_t open = std::string_view::npos;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (open != std::string_view::npos && body[i] == '\\') {
        ++i;
      } else if (body[i] == '"') {
        if (open == std::string_view::npos) {
          open = i;
        } else {
          strings.insert(body.substr(open, i - open + 1));
          open = std::string_view::npos;
        }
      }
    }
    return strings;
  }

  // The events of `names` the collector has not received (in any bundle).
  // Every JSON string of the bodies is taken once, quotes included: a search of every body per
  // name is quadratic in the runs and takes minutes under ThreadSanitizer.
  std::vector<std::string> missing(const std::vector<std::string>& names) const {
    const auto requests = collector_.requestsTo(kBundlesPath);
    std::unordered_set<std::string_view> received;
    for (const auto& request : requests) received.merge(stringsOf(request.body));
    std::vector<std::string> absent;
    for (const auto& name : names) {
      if (!received.contains(name)) absent.push_back(name);
    }
    return absent;
  }

  // The events of `names` the collector received in more than one bundle.
  std::vector<std::string> deliveredTwice(const std::vector<std::string>& names) const {
    const auto requests = collector_.requestsTo(kBundlesPath);
    std::unordered_map<std::string_view, int> bundles;
    for (const auto& request : requests) {
      for (const std::string_view text : stringsOf(request.body)) ++bundles[text];
    }
    std::vector<std::string> twice;
    for (const auto& name : names) {
      if (const auto found = bundles.find(name); found != bundles.end() && found->second > 1) {
        twice.push_back(name);
      }
    }
    return twice;
  }

  const fs::path base_ =
      fs::temp_directory_path() / ("vernalo-leaving-" + std::to_string(::getpid()));
  test::TestCollector collector_;
};

TEST_F(Leaving, AHostThatLeavesRightAfterABurstExitsCleanlyAndLeavesNoCrashReport) {
  // Each way of leaving on an app folder of its own, at growing delays after the burst.
  const std::vector<int> delays = {0, 1, 2, 5, 10, 20, 50, 100};
  const char* const modes[] = {"return", "worker-exit", "at-stop", "slow-exit"};
  std::vector<std::future<std::vector<Failure>>> rows;
  for (const char* mode : modes) {
    rows.push_back(std::async(std::launch::async, [this, mode, &delays] {
      std::vector<std::string> acknowledged;
      return leaveAtDelays(mode, base_ / mode, delays, "", acknowledged);
    }));
  }
  const std::size_t failed = reportFailures(rows);
  EXPECT_EQ(failed, 0U) << "of " << delays.size() * std::size(modes) << " runs";
  EXPECT_EQ(fatalReportsReceived(collector_), 0U);
}

TEST_F(Leaving, HostsEndingAtTheirStopsCompletionOneAfterAnotherDeliverNoEventTwice) {
  // Runs one after another on one app folder, each ending its process in its stop's completion
  // right after the upload it asked for went out. The collector answers each bundle a while after
  // taking it, so the stop comes while that upload is under way: what the collector took is not
  // sent again by the next run, and nothing acknowledged is lost.
  collector_.answer(kBundlesPath,
                    ScriptedAnswer::reply(200, "{}").withDelay(std::chrono::milliseconds(300)));
  constexpr int kRuns = 20;
  std::vector<int> delays;  // each run's events are named after its delay: one of its own
  for (int run = 0; run < kRuns; ++run) delays.push_back(20 + run);
  std::vector<std::string> acknowledged;
  const std::vector<Failure> failures =
      leaveAtDelays("upload-stop", base_ / "upload-stop", delays, "", acknowledged);
  for (const Failure& failure : failures) ADD_FAILURE() << failure.what << "\n" << failure.output;
  EXPECT_EQ(acknowledged.size(), kRuns * 18U) << "18 events a run";
  const std::vector<std::string> twice = deliveredTwice(acknowledged);
  EXPECT_TRUE(twice.empty()) << twice.size() << " of " << acknowledged.size()
                             << " events delivered twice, the first " << twice.front();
  const std::vector<std::string> lost = missing(acknowledged);
  EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged events never delivered, the first "
                            << lost.front();
}

TEST_F(Leaving, AHostWithItsOwnOpenSslLeavesCleanlyAndLosesNothingAcknowledged) {
  // The host initialised OpenSSL (libcrypto or libssl) or curl before the start, which arms
  // OpenSSL's clean-up at exit; it returns from main right after the burst, with or without an
  // exit handler of 300 ms that runs after that clean-up, while the SDK's threads go on. Each kind
  // and way on an app folder of its own; a last run on each uploads what the runs left.
  const std::vector<int> delays = {0, 2, 10, 50, 100, 250};
  const char* const ownTls[] = {"crypto", "ssl", "curl"};
  const char* const modes[] = {"slow-exit", "return"};
  struct Row {
    std::vector<Failure> failures;
    std::vector<std::string> undelivered;
    std::size_t acknowledged = 0;
  };
  std::vector<std::future<Row>> rows;
  for (const char* tls : ownTls) {
    for (const char* mode : modes) {
      rows.push_back(std::async(std::launch::async, [this, tls, mode, &delays] {
        Row row;
        const fs::path root = base_ / (std::string("own-") + tls + "-" + mode);
        std::vector<std::string> acknowledged;
        row.failures = leaveAtDelays(mode, root, delays, tls, acknowledged);
        row.acknowledged = acknowledged.size();
        // The next start sends what the runs left; every event they saw acknowledged arrives.
        auto last = std::async(std::launch::async, [&] {
          std::string output;
          const int status = runHost("deliver", root, 0, output);
          return std::make_pair(status, output);
        });
        eventually([&] { return missing(acknowledged).empty(); }, std::chrono::seconds(90));
        row.undelivered = missing(acknowledged);
        std::ofstream(root / "delivered").put('\n');
        const auto [status, output] = last.get();
        if (status != 0) {
          row.failures.push_back({root.filename().string() + ": the delivering run ended with " +
                                      std::to_string(status),
                                  output});
        }
        return row;
      }));
    }
  }
  std::size_t failed = 0;
  for (auto& future : rows) {
    const Row row = future.get();
    for (const Failure& failure : row.failures) {
      ++failed;
      ADD_FAILURE() << failure.what << "\n" << failure.output;
    }
    // Control: the runs did acknowledge events, and those that were acknowledged all arrived.
    EXPECT_GT(row.acknowledged, 0U);
    EXPECT_TRUE(row.undelivered.empty())
        << row.undelivered.size() << " acknowledged events lost, the first "
        << row.undelivered.front();
  }
  EXPECT_EQ(failed, 0U) << "of " << delays.size() * std::size(ownTls) * std::size(modes) << " runs";
  EXPECT_EQ(fatalReportsReceived(collector_), 0U);
}

TEST_F(Leaving, AHostThatCleansOpenSslUpItselfBeforeReturningExitsCleanly) {
  // Each run on an app folder of its own, at growing delays after the burst of 200 events sent
  // over plain HTTP: the host's OPENSSL_cleanup() frees what OpenSSL's threads share while the
  // SDK's threads still make identifiers and upload. Controls: the same runs returning without
  // the clean-up, and a host that stops the SDK and waits for the completion before it.
  const std::vector<int> delays = {0, 2, 10, 25, 50, 100, 150, 200, 300, 400, 600, 800};
  const char* const modes[] = {"cleanup", "return", "stop-cleanup"};
  constexpr std::size_t kRows = 3;  // per mode, each with every kRows-th delay
  std::vector<std::future<std::vector<Failure>>> rows;
  for (const char* mode : modes) {
    for (std::size_t row = 0; row < kRows; ++row) {
      rows.push_back(std::async(std::launch::async, [this, mode, row, &delays] {
        std::vector<Failure> failures;
        for (std::size_t i = row; i < delays.size(); i += kRows) {
          std::vector<std::string> acknowledged;
          const fs::path root = base_ / (std::string("own-") + mode + "-" + std::to_string(i));
          for (Failure& failure : leaveAtDelays(mode, root, {delays[i]}, "", acknowledged)) {
            failures.push_back(std::move(failure));
          }
        }
        return failures;
      }));
    }
  }
  const std::size_t failed = reportFailures(rows);
  EXPECT_EQ(failed, 0U) << "of " << delays.size() * std::size(modes) << " runs";
  EXPECT_EQ(fatalReportsReceived(collector_), 0U);
  // Control: the hosts that cleaned up had events under way over HTTP.
  EXPECT_FALSE(bundlesWith(collector_, "leave_own_cleanup_").empty());
  EXPECT_FALSE(bundlesWith(collector_, "leave_own_stop_cleanup_").empty());
}

TEST_F(Leaving, AHostThatLeavesWhileAStoredCrashReportIsSentExitsCleanly) {
  // A run crashed and left a report; each next start sends it while the host leaves, the
  // collector holding the upload (and the bundles) 2 s, so every run leaves while it is under
  // way. Two app folders at once, one run after another on each.
  ScriptedAnswer held = ScriptedAnswer::reply(200, "{}");
  held.delay = std::chrono::seconds(2);
  collector_.answer("/sdk/errors", held);
  collector_.answer(kBundlesPath, held);
  const std::vector<int> delays = {0, 50, 150, 300, 300, 450, 600};
  const char* const modes[] = {"return", "worker-exit"};
  std::vector<std::future<std::vector<Failure>>> rows;
  for (const char* mode : modes) {
    rows.push_back(std::async(std::launch::async, [this, mode, &delays] {
      std::vector<Failure> failures;
      const fs::path root = base_ / (std::string("report-") + mode);
      // The crash that leaves the report (crash reporting may not be on yet at the first tries).
      std::string output;
      for (int attempt = 0; attempt < 5 && crashReports(root).empty(); ++attempt) {
        if (runHost("crash", root, 300 * (attempt + 1), output) == 0) {
          failures.push_back({std::string(mode) + ": the crashing run exited 0", output});
        }
      }
      if (crashReports(root).size() != 1) {
        failures.push_back({std::string(mode) + ": the crash left " +
                                std::to_string(crashReports(root).size()) + " reports",
                            output});
        return failures;
      }
      for (const int delay : delays) {
        const int status = runHost(mode, root, delay, output);
        const std::string run = std::string(mode) + " after " + std::to_string(delay) + " ms";
        if (status != 0) {
          failures.push_back({run + ": exit status " + std::to_string(status), output});
        }
        // The stored report stays until it is answered: a second one is this run's.
        if (const auto left = crashReports(root); left.size() > 1) {
          std::string reports;
          for (const auto& file : left) reports += reportText(file);
          failures.push_back({run + ": left a crash report of its own", output + reports});
          return failures;
        }
      }
      return failures;
    }));
  }
  const std::size_t failed = reportFailures(rows);
  EXPECT_EQ(failed, 0U) << "of " << delays.size() * std::size(modes) << " runs";
  // Control: the stored report was being sent.
  EXPECT_GT(collector_.requestsTo("/sdk/errors").size() +
                bundlesWith(collector_, R"("isFatal":true)").size(),
            0U);
}

TEST_F(Leaving, AChildForkedWithoutExecIsAnsweredAtOnceAndLeavesAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The host is built as this suite is. A sanitizer's allocator is not always made whole at a
  // fork: a child of threads that allocate may hang in its first allocation, before any SDK call,
  // on the allocator's own lock. The build without sanitizers runs this.
  GTEST_SKIP() << "forked children of allocating threads may hang in a sanitizer's allocator";
#endif
  const fs::path root = base_ / "fork";
  auto host = std::async(std::launch::async, [&] {
    std::string output;
    const int status = runHost("fork", root, 0, output);
    return std::make_pair(status, output);
  });
  // The parent's whole burst arrives: events logged before, between and after its forks.
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, R"("leave_fork_%03d")", i);
    names.emplace_back(name);
  }
  const bool delivered = eventually(
      [&] {
        std::string received;
        for (const auto& request : collector_.requestsTo(kBundlesPath)) received += request.body;
        for (const auto& name : names) {
          if (received.find(name) == std::string::npos) return false;
        }
        return true;
      },
      std::chrono::seconds(90));
  std::ofstream(root / "delivered").put('\n');
  const auto [status, output] = host.get();
  EXPECT_TRUE(delivered) << output;
  EXPECT_EQ(status, 0) << output;

  // Each child: its calls answered on its own thread before they returned (the event refused as
  // after a stop), no wait at its exit for the parent's threads (that wait is 2 s), and an end
  // with status 0 that the parent saw within its bound.
  for (int k = 1; k <= 5; ++k) {
    const std::string child = "child " + std::to_string(k) + ": ";
    SCOPED_TRACE(child);
    EXPECT_NE(output.find(child + "logEvent answered at once with -4"), std::string::npos)
        << output;
    EXPECT_NE(output.find(child + "stop completed at once"), std::string::npos) << output;
    EXPECT_NE(output.find(child + "ended with status 0"), std::string::npos) << output;
    std::smatch took;
    const std::string text = output;
    ASSERT_TRUE(std::regex_search(text, took, std::regex(child + "the exit took (\\d+) ms")))
        << output;
    EXPECT_LT(std::stoi(took[1]), 500) << output;
  }
  EXPECT_EQ(fatalReportsReceived(collector_), 0U);
  EXPECT_TRUE(crashReports(root).empty());
}

}  // namespace
}  // namespace vernalo::testing
