// Real crashes of a small program linked with the SDK, each in a process of its own with its own
// app root, then a next start of the same program that sends what the crash left.

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "events/lanes/VernaloLane.hpp"
#include "json/Json.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "support/TestCollector.hpp"
#include "support/TestSandbox.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vernalo {
namespace {

using json::Json;
using test::ScriptedAnswer;

// How the probe's process ended. The defaults, no signal and exit code -1, also stand for a probe
// that could not be started or waited for, so they match neither an expected crash nor a clean
// exit.
struct Outcome {
  bool signalled = false;
  int signal = 0;
  int exitCode = -1;
};

// Runs the probe to its end, with the sanitizer's handlers of the monitored signals off so the
// probe's own handlers see them.
Outcome runProbe(const std::vector<std::string>& arguments) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Drops inherited sanitizer options so that the ones added below are the only entries with
    // those names. The numbers are the prefix lengths including the equals sign.
    if (std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0 &&
        std::strncmp(*entry, "UBSAN_OPTIONS=", 14) != 0 &&
        std::strncmp(*entry, "TSAN_OPTIONS=", 13) != 0) {
      environment.emplace_back(*entry);
    }
  }
  environment.emplace_back(
      "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0:"
      "allow_user_segv_handler=1:detect_leaks=0");
  environment.emplace_back(
      "UBSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
      "handle_abort=0:handle_sigill=0");
  environment.emplace_back(
      "TSAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:handle_sigill=0");
  // The first argument is the path of the probe program, set by the build.
  std::vector<std::string> argv = {VERNALO_CRASH_PROBE};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argp;
  // These pointers reach into the strings of argv, so argv must not change until the probe is
  // started. The list must end with a null pointer, and the same holds for the environment.
  for (auto& argument : argv) argp.push_back(argument.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  Outcome outcome;
  // posix_spawn returns an error number directly, with 0 for success.
  if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, argp.data(), envp.data()) != 0) {
    ADD_FAILURE() << "cannot start the probe";
    return outcome;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return outcome;
  // The signal number has a meaning only if a signal ended the process, and the exit code only if
  // it exited by itself, so each is read after its own check.
  outcome.signalled = WIFSIGNALED(status);
  outcome.signal = outcome.signalled ? WTERMSIG(status) : 0;
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::vector<std::filesystem::path> reportFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  const auto folder = root / "Library" / "Caches" / "crash-reports" / "CrashProbe" / "Reports";
  std::error_code error;
  // With the error code overload, a missing folder gives an empty list instead of an exception.
  // That is the expected state once a report has been sent and deleted.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    files.push_back(entry.path());
  }
  return files;
}

bool namesFunction(const Json& thread, const std::string& function) {
  for (const Json& frame : thread["backtrace"]["contents"]) {
    // Searches for part of the name because a C++ symbol may carry more than the plain function
    // name, such as its mangled form or its parameters.
    if (frame["symbol_name"].get<std::string>().find(function) != std::string::npos) return true;
  }
  return false;
}

TEST(RealCrashTest, EachCrashLeavesOneReportThatTheNextStartSends) {
  struct Row {
    const char* mode;
    int signal;
    const char* function;
    const char* className;
    const char* message;
  };
  // An uncaught exception ends in abort, so it shares SIGABRT with the abort row. Only the class
  // name tells the two apart, and the report must keep that difference.
  const Row rows[] = {
      {"null-write", SIGSEGV, "probeCrashByNullWrite", "signal", "SIGSEGV"},
      {"abort", SIGABRT, "probeCrashByAbort", "signal", "SIGABRT"},
      {"uncaught", SIGABRT, "probeCrashByUncaughtException", "cpp_exception", "SIGABRT"},
      {"stack-overflow", SIGSEGV, "probeCrashByStackOverflow", "signal", "SIGSEGV"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    // Each row gets its own root and collector, so the counts of one report and one request belong
    // to this crash alone.
    testing::TestSandbox sandbox;
    test::TestCollector collector;
    collector.answer("/sdk/errors", ScriptedAnswer::reply(200, "{}"));
    const std::string root = sandbox.root().string();
    const std::string session = std::string("S-") + row.mode;
    // Built from the same base URL and key that the probe is expected to use, so its id can be
    // compared with the one in the report.
    const VernaloLane lane{collector.baseUrl(), "probe-key"};

    const Outcome crash = runProbe({row.mode, root, collector.baseUrl(), session});
    ASSERT_TRUE(crash.signalled) << "exit code " << crash.exitCode;
    EXPECT_EQ(crash.signal, row.signal);

    auto files = reportFiles(sandbox.root());
    ASSERT_EQ(files.size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat(files[0].c_str(), &info), 0);
    // The report may be read and written by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto raw = platform::FileSystem::shared()->readFile(files[0], 1 << 22);
    ASSERT_TRUE(raw);
    const Json left = json::parse(*raw).value();
    EXPECT_EQ(left["user"], (Json{{"vernaloLane", lane.id()}, {"vernaloSessionId", session}}));

    // The second run shares the root, which is how it finds the report. It gets another session
    // name, while the report on disk already carries the session of the run that crashed.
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
    // The id sent is the one from the report file, read before the second run deleted it.
    EXPECT_EQ(error["id"], left["raw"]["report_id"]);
    EXPECT_EQ(error["exception"]["className"], row.className);
    EXPECT_EQ(error["exception"]["message"], row.message);
    EXPECT_EQ(error["customData"], (Json{{"stage", "before the crash"}}));
    ASSERT_EQ(error["customLogs"].size(), 1u);
    EXPECT_EQ(error["customLogs"][0]["value"], "about to crash");
    // errorDump is a string that itself holds JSON, so it has to be parsed a second time.
    const Json dump = json::parse(error["errorDump"].get<std::string>()).value();
    const Json& thread = dump["crash"]["threads"][0];
    EXPECT_EQ(thread["crashed"], true);
    EXPECT_TRUE(namesFunction(thread, row.function)) << thread.dump();
    // Only the exception row has a type name and a reason text; the plain signal rows have no
    // exception to describe.
    if (std::string(row.className) == "cpp_exception") {
      EXPECT_EQ(dump["crash"]["error"]["cpp_exception"]["name"], "std::runtime_error");
      EXPECT_EQ(dump["crash"]["error"]["reason"], "the probe throws");
    }
    EXPECT_TRUE(reportFiles(sandbox.root()).empty()) << "the 2xx deletes the report";
  }
}

// No collector is started here. The probe reports its own verdict through its exit code, and
// ending by a signal would mean that SIGTERM was not handled by the host's handler.
TEST(RealCrashTest, AHostSigtermHandlerSurvivesInstallAndReactivation) {
  testing::TestSandbox sandbox;
  const Outcome run = runProbe({"sigterm", sandbox.root().string(), "http://127.0.0.1:9", "S"});
  EXPECT_FALSE(run.signalled);
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace vernalo
