/*
 * Starts programs as child processes, bounds how long they may run, and reads back what they
 * wrote. A run builds the child's argument and environment arrays, spawns it with both output
 * streams sent to one file, and waits on a helper thread until the child ends or the limit passes.
 * A child that was already forked is instead polled from the calling thread. The output can then
 * be loaded as text and searched for sanitizer reports.
 */
#include "support/common/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace vernalo::testing {

int runThisProgram(const std::string& gtestFilter, const std::vector<std::string>& environment,
                   const std::filesystem::path& output, std::chrono::seconds limit) {
  // The kernel resolves this link for the child before its image is replaced, so it still names
  // the running test binary, whatever the working directory is.
  return runProgram("/proc/self/exe", {"--gtest_filter=" + gtestFilter}, environment, output,
                    limit);
}

int runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::filesystem::path& output,
               std::chrono::seconds limit) {
  std::vector<std::string> words = {program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // "NAME=value" is set; a bare "NAME" only keeps the parent's NAME from the child.
  std::vector<std::string> variables;
  std::copy_if(environment.begin(), environment.end(), std::back_inserter(variables),
               [](const std::string& given) { return given.find('=') != std::string::npos; });
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    // Matching includes the equals sign, so a given "MY_CASE=3" or bare "MY_CASE" displaces an
    // inherited "MY_CASE=1" but leaves "MY_CASE_B=1" alone.
    const auto named = [&inherited](const std::string& given) {
      const auto equals = given.find('=');
      return inherited.starts_with(equals == std::string::npos ? given + "="
                                                               : given.substr(0, equals + 1));
    };
    if (std::none_of(environment.begin(), environment.end(), named)) {
      variables.emplace_back(inherited);
    }
  }
  // These arrays only point into words and variables, so neither vector may change before the
  // spawn. Both arrays must end in a null pointer.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& argument : words) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // This must follow the open: stderr becomes a duplicate of the new stdout and shares its file
  // offset, so the two streams do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = 0;
  const int spawned =
      posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -2;
  // Waited for on a thread of its own, so the end is seen the moment it comes.
  auto ended = std::async(std::launch::async, [child] {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  });
  // After the kill, the second wait lets the helper thread reap the child, so no zombie stays
  // behind.
  if (ended.wait_for(limit) != std::future_status::ready) {
    ::kill(child, SIGKILL);
    ended.wait();
    return -1;
  }
  const int status = ended.get();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int awaitForkedChild(pid_t child, std::chrono::seconds limit) {
  int status = 0;
  const auto bound = std::chrono::steady_clock::now() + limit;
  // With WNOHANG a result of zero means the child is still running, so the loop goes on only for
  // that value.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > bound) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::yield();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> sanitizerReports(const std::string& output) {
  static constexpr const char* kMarks[] = {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                                           "ERROR: LeakSanitizer:", ": runtime error: "};
  std::vector<std::string> reports;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    for (const char* mark : kMarks) {
      if (line.find(mark) != std::string::npos) {
        reports.push_back(line);
        // One line counts as one report, even if it holds several marks.
        break;
      }
    }
  }
  return reports;
}

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vernalo::testing
