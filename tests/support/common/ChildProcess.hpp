#pragma once
// Runs this test program again in a process of its own, for what a test cannot do in its own
// process: set up a host process from scratch through the public API, or measure what one piece
// of work costs with nothing else running beside it.
//
//   const int status = runThisProgram("MyChild.*", {"MY_CASE=3"}, dir / "child.log", 60s);
//
// The child runs the tests the filter names (each skips itself unless its variables are set), with
// the parent's environment and `environment` in place of what the parent has of the same names; its
// stdout and stderr go to `output`.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vernalo::testing {

// The child's exit status; -1 when it died of a signal or had to be killed after `limit`, -2 when
// it could not be started.
int runThisProgram(const std::string& gtestFilter, const std::vector<std::string>& environment,
                   const std::filesystem::path& output, std::chrono::seconds limit);

// Runs `program` with `arguments` in a process of its own, with the parent's environment in which
// each "NAME=value" of `environment` replaces the parent's NAME and each bare "NAME" removes it;
// its stdout and stderr go to `output`. The program's path is its argv[0]. The exit status as
// runThisProgram gives it.
int runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::filesystem::path& output,
               std::chrono::seconds limit);

// Waits for `child`, a process this one forked, spinning on its end (no thread is started, so a
// test's own forking process can call it); kills it after `limit`. Its exit status; -1 when it died
// of a signal or had to be killed.
int awaitForkedChild(pid_t child, std::chrono::seconds limit);

// The whole content of a file ("" when it cannot be read).
std::string contentOf(const std::filesystem::path& file);

// The first line of each report a sanitizer wrote into a child's `output` (ThreadSanitizer's
// warnings, AddressSanitizer's and LeakSanitizer's errors, UndefinedBehaviorSanitizer's runtime
// errors), in order; none when the child ran clean. A child that is killed never reaches the exit
// status through which a sanitizer reports, so its parent reads them here.
std::vector<std::string> sanitizerReports(const std::string& output);

}  // namespace vernalo::testing
