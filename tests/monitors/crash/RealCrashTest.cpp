// Real crashes of a small program linked with the SDK, each in a process of its own with its own
// app root, then a next start of the same program that sends what the crash left; and the host's
// own handlers around the package's.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "events/lanes/VernaloLane.hpp"
#include "json/Json.hpp"
#include "platform/crash/ElfImage.hpp"
#include "platform/crash/RawCrashReport.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/TestSandbox.hpp"

extern char** environ;

namespace vernalo {
namespace {

using json::Json;
using test::ScriptedAnswer;

// The whole of a file the probe left; empty when there is none.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  bool signalled = false;
  int signal = 0;
  int exitCode = -1;
  std::string errorOutput;  // what the probe wrote to stderr
};

// Runs the probe to its end, with the sanitizer's handlers of the monitored signals off so the
// probe's own handlers see them, and the sanitizer's own alternate stacks off, so a thread has one
// only as a host's thread would; its stderr is kept.
Outcome runProbe(const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0 &&
        std::strncmp(*entry, "UBSAN_OPTIONS=", 14) != 0 &&
        std::strncmp(*entry, "TSAN_OPTIONS=", 13) != 0) {
      environment.emplace_back(*entry);
    }
  }
  environment.emplace_back(
      "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:"
      "allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0");
  environment.emplace_back(
      "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
      "handle_abort=0:handle_sigill=0:use_sigaltstack=0");
  environment.emplace_back(
      "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0:"
      "use_sigaltstack=0");
  std::vector<std::string> argv = {VERNALO_CRASH_PROBE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argp;
  for (auto& argument : argv) argp.push_back(argument.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string errorFile = arguments.at(1) + "/probe-stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome outcome;
  const int spawned =
      posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the probe";
    return outcome;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return outcome;
  outcome.signalled = WIFSIGNALED(status);
  outcome.signal = outcome.signalled ? WTERMSIG(status) : 0;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.errorOutput = readText(errorFile);
  return outcome;
}

std::filesystem::path reportsFolder(const std::filesystem::path& root) {
  return root / "Library" / "Caches" / "crash-reports" / "CrashProbe" / "Reports";
}

std::vector<std::filesystem::path> reportFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(reportsFolder(root), error)) {
    files.push_back(entry.path());
  }
  return files;
}

// Lines the probe or the host's handler wrote to a file of the app root.
std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(readText(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The threads of the one raw report a crash left, by their tid; none (and a failure) when there is
// not exactly one report.
std::map<std::string, Json> reportedThreads(const std::filesystem::path& root) {
  std::map<std::string, Json> threads;
  const auto files = reportFiles(root);
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return threads;
  const Json report = json::parse(readText(files[0])).value();
  for (const Json& thread : report["raw"]["threads"]) {
    threads[std::to_string(thread["tid"].get<long>())] = thread;
  }
  return threads;
}

bool namesFunction(const Json& thread, const std::string& function) {
  for (const Json& frame : thread["backtrace"]["contents"]) {
    if (frame["symbol_name"].get<std::string>().find(function) != std::string::npos) return true;
  }
  return false;
}

const Json* threadNamed(const Json& threads, const char* key, const std::string& value) {
  for (const Json& thread : threads) {
    if (thread.value(key, std::string()) == value) return &thread;
  }
  return nullptr;
}

TEST(RealCrashTest, EachCrashLeavesOneReportOfEveryThreadThatTheNextStartSends) {
  struct Row {
    const char* mode;
    int signal;
    const char* function;
    const char* className;
    const char* message;
    const char* crashedThread;  // its kernel name, where the probe named it
  };
  const Row rows[] = {
      {"null-write", SIGSEGV, "probeCrashByNullWrite", "signal", "SIGSEGV", nullptr},
      {"abort", SIGABRT, "probeCrashByAbort", "signal", "SIGABRT", nullptr},
      {"uncaught", SIGABRT, "probeCrashByUncaughtException", "cpp_exception", "SIGABRT", nullptr},
      {"stack-overflow", SIGSEGV, "probeCrashByStackOverflow", "signal", "SIGSEGV", nullptr},
      {"host-thread-overflow", SIGSEGV, "probeCrashByStackOverflow", "signal", "SIGSEGV",
       "probe-overflow"},
  };
  auto probeImage = platform::ElfImage::openFile(VERNALO_CRASH_PROBE);
  ASSERT_TRUE(probeImage);
  ASSERT_FALSE(probeImage->buildId().empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    testing::TestSandbox sandbox;
    test::TestCollector collector;
    collector.answer("/sdk/errors", ScriptedAnswer::reply(200, "{}"));
    const std::string root = sandbox.root().string();
    const std::string session = std::string("S-") + row.mode;
    const VernaloLane lane{collector.baseUrl(), "probe-key"};

    const Outcome crash = runProbe({row.mode, root, collector.baseUrl(), session});
    ASSERT_TRUE(crash.signalled) << "exit code " << crash.exitCode << "\n" << crash.errorOutput;
    EXPECT_EQ(crash.signal, row.signal);

    auto files = reportFiles(sandbox.root());
    ASSERT_EQ(files.size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat(files[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const Json left = json::parse(readText(files[0])).value();
    EXPECT_EQ(left["user"], (Json{{"vernaloLane", lane.id()}, {"vernaloSessionId", session}}));
    // Every thread the probe had just before it crashed, each one once.
    std::multiset<std::string> reported;
    for (const Json& thread : left["raw"]["threads"]) {
      reported.insert(std::to_string(thread["tid"].get<long>()));
    }
    for (const std::string& tid : linesOf(sandbox.root() / "probe-threads")) {
      EXPECT_EQ(reported.count(tid), 1u) << "thread " << tid;
    }
    // The program's own module carries the build-id of the file that crashed.
    bool programListed = false;
    for (const Json& module : left["raw"]["modules"]) {
      using platform::RawCrashReport;
      if (RawCrashReport::fromHex(module["path_hex"].get<std::string>()) != VERNALO_CRASH_PROBE) {
        continue;
      }
      programListed = true;
      EXPECT_EQ(RawCrashReport::fromHex(module["build_id"].get<std::string>()),
                probeImage->buildId());
    }
    EXPECT_TRUE(programListed);

    const Outcome next = runProbe({"send", root, collector.baseUrl(), "unused"});
    EXPECT_FALSE(next.signalled);
    EXPECT_EQ(next.exitCode, 0);
    const auto requests = collector.requestsTo("/sdk/errors");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer probe-token");
    const Json body = json::parse(requests[0].body).value();
    ASSERT_TRUE(body.contains("state"));
    const Json& error = body["error"];
    EXPECT_EQ(error["isFatal"], true);
    EXPECT_EQ(error["id"], left["raw"]["report_id"]);
    EXPECT_EQ(error["exception"]["className"], row.className);
    EXPECT_EQ(error["exception"]["message"], row.message);
    EXPECT_EQ(error["customData"], (Json{{"stage", "before the crash"}}));
    ASSERT_EQ(error["customLogs"].size(), 1u);
    EXPECT_EQ(error["customLogs"][0]["value"], "about to crash");
    const Json dump = json::parse(error["errorDump"].get<std::string>()).value();
    const Json& threads = dump["crash"]["threads"];
    EXPECT_EQ(threads.size(), left["raw"]["threads"].size());
    EXPECT_EQ(error["threads"].size(), threads.size()) << "every thread reaches the service";

    // The crashed thread, named through the build-id that matches.
    int crashed = 0;
    for (const Json& thread : threads) {
      if (thread["crashed"] != true) continue;
      ++crashed;
      EXPECT_EQ(thread["current_thread"], true);
      EXPECT_TRUE(namesFunction(thread, row.function)) << thread.dump();
      if (row.crashedThread != nullptr) {
        EXPECT_EQ(thread["name"], row.crashedThread);
      }
    }
    EXPECT_EQ(crashed, 1);
    // The probe's three named threads and its dispatch queue, each unwound by itself.
    for (const char* name : {"probe-north", "probe-east", "probe-west"}) {
      const Json* thread = threadNamed(threads, "name", name);
      ASSERT_NE(thread, nullptr) << name;
      EXPECT_EQ((*thread)["stack_captured"], true) << name;
      EXPECT_TRUE(namesFunction(*thread, "probeParkedThread")) << thread->dump();
    }
    const Json* worker = threadNamed(threads, "dispatch_queue", "qx.probe.worker");
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ((*worker)["name"], "qx.probe.worker");
    EXPECT_TRUE(namesFunction(*worker, "probeParkedBlock")) << worker->dump();
    EXPECT_NE(threadNamed(threads, "dispatch_queue", "main"), nullptr) << "the main loop's thread";

    if (std::string(row.className) == "cpp_exception") {
      EXPECT_EQ(dump["crash"]["error"]["cpp_exception"]["name"], "std::runtime_error");
      EXPECT_EQ(dump["crash"]["error"]["reason"], "the probe throws");
      // The runtime's own diagnostic still reaches stderr.
      EXPECT_NE(crash.errorOutput.find("terminate called after throwing an instance of "
                                       "'std::runtime_error'\n  what():  the probe throws\n"),
                std::string::npos)
          << crash.errorOutput;
    }
    EXPECT_TRUE(reportFiles(sandbox.root()).empty()) << "the 2xx deletes the report";
  }
}

// The report against the threads a host's handler found inside the crash, just before the
// package's: a pool of idle workers, a thread that cannot answer (so the stacks are waited for to
// the end of the time allowed) and one that ends while the crash is handled. Each of them is in
// the report under the name it had at the crash; the idle workers and the leaving one with their
// stacks.
TEST(RealCrashTest, AReportListsEveryThreadAliveAtTheCrashUnderItsName) {
  testing::TestSandbox sandbox;
  const Outcome crash =
      runProbe({"idle-pool-overflow", sandbox.root().string(), "http://127.0.0.1:9", "S"});
  ASSERT_TRUE(crash.signalled) << "exit code " << crash.exitCode << "\n" << crash.errorOutput;
  EXPECT_EQ(crash.signal, SIGSEGV);
  const auto reported = reportedThreads(sandbox.root());
  ASSERT_FALSE(reported.empty());
  const auto listing = linesOf(sandbox.root() / "handler-threads");
  ASSERT_GT(listing.size(), 8u);
  int idleWorkers = 0;
  for (const std::string& line : listing) {
    const std::string tid = line.substr(0, line.find(' '));
    const std::string name = line.substr(line.find(' ') + 1);
    SCOPED_TRACE(line);
    const auto found = reported.find(tid);
    ASSERT_NE(found, reported.end()) << "alive at the crash, missing from the report";
    const Json& thread = found->second;
    EXPECT_EQ(platform::RawCrashReport::fromHex(thread["name_hex"].get<std::string>()), name);
    if (name.starts_with("qx.probe.idle.") || name == "probe-leaving") {
      EXPECT_EQ(thread["answered"], true);
      EXPECT_FALSE(thread["frames"].empty());
    }
    if (name.starts_with("qx.probe.idle.")) ++idleWorkers;
    if (name == "probe-deaf") {
      EXPECT_EQ(thread["answered"], false);
    }
  }
  // Three ran the probe's blocks; one may have taken a queue of the SDK's since.
  EXPECT_GE(idleWorkers, 2);
}

// A host that takes the package's signal for the threads' stacks after the start: the package
// never runs the host's handler, and asks the threads with another real-time signal that is free
// at the crash; with none free (the host took them all) every thread is still listed, marked
// without its stack. A signal put back to its default is never sent as it is (the default ends
// the process before the report is written). The control keeps the signal the package's.
TEST(RealCrashTest, AHostsHandlerOfTheStackSignalNeverRunsAtTheCrash) {
  struct Row {
    const char* mode;
    bool stacks;  // the other threads' stacks are in the report
  };
  const Row rows[] = {
      {"stack-signal-kept", true},
      {"stack-signal-taken", true},
      {"stack-signal-reset", true},
      {"stack-signals-all-taken", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    testing::TestSandbox sandbox;
    const Outcome crash = runProbe({row.mode, sandbox.root().string(), "http://127.0.0.1:9", "S"});
    ASSERT_TRUE(crash.signalled) << "exit code " << crash.exitCode << "\n" << crash.errorOutput;
    EXPECT_EQ(crash.signal, SIGSEGV);
    EXPECT_EQ(linesOf(sandbox.root() / "stack-signal-host").size(), 0u) << "the host's handler ran";
    const auto reported = reportedThreads(sandbox.root());
    ASSERT_FALSE(reported.empty());
    const auto tids = linesOf(sandbox.root() / "probe-threads");
    ASSERT_GE(tids.size(), 12u);
    // A sanitizer's own thread blocks every signal: it cannot answer, whatever the signal.
    const auto deafList = linesOf(sandbox.root() / "probe-deaf-threads");
    const std::set<std::string> deaf(deafList.begin(), deafList.end());
    EXPECT_LE(deaf.size(), 1u);
    int withStack = 0;
    for (const std::string& tid : tids) {
      const auto found = reported.find(tid);
      ASSERT_NE(found, reported.end()) << "thread " << tid;
      if (deaf.contains(tid)) continue;
      const Json& thread = found->second;
      const std::string name =
          platform::RawCrashReport::fromHex(thread["name_hex"].get<std::string>()).value_or("");
      SCOPED_TRACE(name);
      if (thread["crashed"] == true) {
        EXPECT_FALSE(thread["frames"].empty());
        continue;
      }
      EXPECT_FALSE(name.empty()) << "listed by its name";
      EXPECT_EQ(thread["answered"], row.stacks);
      EXPECT_EQ(thread["frames"].empty(), !row.stacks);
      if (thread["answered"] == true) ++withStack;
    }
    EXPECT_EQ(withStack, row.stacks ? static_cast<int>(tids.size() - deaf.size()) - 1 : 0);
  }
}

TEST(RealCrashTest, AnUnpreparedHostThreadThatOverflowsLeavesNoReport) {
  // Why hosts prepare their own threads: without an alternate stack, no handler can run.
  testing::TestSandbox sandbox;
  const Outcome crash =
      runProbe({"unprepared-thread-overflow", sandbox.root().string(), "http://127.0.0.1:9", "S"});
  EXPECT_TRUE(crash.signalled);
  EXPECT_EQ(crash.signal, SIGSEGV);
  EXPECT_TRUE(reportFiles(sandbox.root()).empty());
}

TEST(RealCrashTest, AHostTerminateHandlerRunsOnceAfterTheReport) {
  testing::TestSandbox sandbox;
  const Outcome crash =
      runProbe({"host-terminate", sandbox.root().string(), "http://127.0.0.1:9", "S"});
  EXPECT_TRUE(crash.signalled);
  EXPECT_EQ(crash.signal, SIGABRT) << "the host's handler aborts";
  EXPECT_EQ(linesOf(sandbox.root() / "host-handler"), std::vector<std::string>{"reports=1"});
  EXPECT_EQ(reportFiles(sandbox.root()).size(), 1u);
  EXPECT_NE(crash.errorOutput.find("terminate called after throwing an instance of "
                                   "'std::runtime_error'\n  what():  the probe throws\n"),
            std::string::npos)
      << crash.errorOutput;
}

TEST(RealCrashTest, TheHostsSignalHandlersKeepTheirPlaceInTheChain) {
  struct Row {
    const char* mode;
    // How the probe ends: by this signal, or (0) with this exit code.
    int signal;
    int exitCode;
    std::size_t reports;
    // What the host's handler saw each time it ran: the reports written by then.
    std::vector<std::string> hostRuns;
  };
  const Row rows[] = {
      // Set before the package: ours writes the report, then the host's runs.
      {"chain-before", 0, 7, 1, {"reports=1"}},
      // Set after, replacing ours: the host's alone runs.
      {"chain-after", 0, 7, 0, {"reports=0"}},
      // Set after, calling the handler it replaced: the host's first, then ours.
      {"chain-after-chaining", SIGSEGV, -1, 1, {"reports=0"}},
      // Ignored before: a fault still ends the process, reported.
      {"chain-ignored-fault", SIGSEGV, -1, 1, {}},
      // Ignored before: a sent signal stays ignored, and is no crash.
      {"chain-ignored-sent", 0, 0, 0, {}},
      // Set before with SA_RESETHAND: runs once after ours, then the default ends the process.
      {"chain-resethand", SIGSEGV, -1, 1, {"reports=1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    testing::TestSandbox sandbox;
    const Outcome run = runProbe({row.mode, sandbox.root().string(), "http://127.0.0.1:9", "S"});
    EXPECT_EQ(run.signalled, row.signal != 0) << run.errorOutput;
    EXPECT_EQ(run.signal, row.signal);
    if (row.signal == 0) {
      EXPECT_EQ(run.exitCode, row.exitCode);
    }
    EXPECT_EQ(reportFiles(sandbox.root()).size(), row.reports);
    EXPECT_EQ(linesOf(sandbox.root() / "host-handler"), row.hostRuns);
  }
}

TEST(RealCrashTest, AReportPastTheFileSizeLimitLeavesNothingAndTheCrashEndsAsItsOwn) {
  // Under a file-size limit smaller than its report, the crash ends the probe by its own signal
  // (not SIGXFSZ from the report's write) and leaves neither a report nor its partial file.
  testing::TestSandbox sandbox;
  const Outcome crash =
      runProbe({"limited-null-write", sandbox.root().string(), "http://127.0.0.1:9", "S"});
  EXPECT_TRUE(crash.signalled) << "exit code " << crash.exitCode << "\n" << crash.errorOutput;
  EXPECT_EQ(crash.signal, SIGSEGV) << crash.errorOutput;
  EXPECT_TRUE(reportFiles(sandbox.root()).empty());
}

TEST(RealCrashTest, TheSameCrashWithoutTheLimitLeavesAReportLargerThanIt) {
  // The control: the report the limit refused is larger than the limit.
  testing::TestSandbox sandbox;
  const Outcome crash =
      runProbe({"null-write", sandbox.root().string(), "http://127.0.0.1:9", "S"});
  EXPECT_EQ(crash.signal, SIGSEGV) << crash.errorOutput;
  const auto files = reportFiles(sandbox.root());
  ASSERT_EQ(files.size(), 1U);
  EXPECT_GT(std::filesystem::file_size(files.front()), 1024U);
}

TEST(RealCrashTest, AHostSigtermHandlerSurvivesInstallAndReactivation) {
  testing::TestSandbox sandbox;
  const Outcome run = runProbe({"sigterm", sandbox.root().string(), "http://127.0.0.1:9", "S"});
  EXPECT_FALSE(run.signalled);
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace vernalo
