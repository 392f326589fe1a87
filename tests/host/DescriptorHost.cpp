// A host app that meets the SDK with descriptors of its own in an unusual state, built as a host
// builds one (include/vernalo/ and libVernaloSDK.so):
//
//   vernalo-descriptor-host closed-standard <base URL> <app folder> <report>
//   vernalo-descriptor-host open-standard   <base URL> <app folder> <report>
//   vernalo-descriptor-host spawn           <base URL> <app folder> <report>
//   vernalo-descriptor-host list            <report>
//
//   closed-standard  closes its descriptors 0, 1 and 2 first thing (as a daemon does), then starts
//                    the SDK and, in rounds, logs events (waiting for their answers), events the
//                    SDK refuses with an error line, and flushes, one of them on an empty queue.
//                    Once every event is answered it writes "answered", then waits until
//                    "<app folder>/delivered" exists (its test makes it once the collector holds
//                    every event taken) and stops.
//   open-standard    the same with its standard descriptors as it got them (the control).
//   spawn            notes its descriptors, starts the SDK, logs events and flushes them, notes
//                    the descriptors the SDK then holds, and starts a program twice (posix_spawn,
//                    and system()) that lists the descriptors it inherited; then stops.
//   list             writes each of its own descriptors to <report>: "<number> <what it is>".
//
// Each mode writes its steps to <report> (opened before anything else, so it never holds a
// standard descriptor's number): "taken <event>" for each event the SDK took, "standard <number>
// <what>" for each standard descriptor once the events are answered, "sdk <number> <what>" for each
// descriptor the SDK holds, "leaked <number> <what>" for each of them a started program
// inherited. Exit status 0 unless a step failed (the report says which).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "HostSteps.hpp"

extern char** environ;

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

constexpr int kRounds = 4;
constexpr int kEventsPerRound = 30;

int reportFd = -1;

void report(const std::string& line) { host::say(reportFd, line); }

int fail(const std::string& why) {
  report("failed: " + why);
  return 1;
}

// The process's descriptors and what each is ("socket:[…]", a path, "anon_inode:[…]").
std::map<int, std::string> descriptors() {
  std::map<int, std::string> found;
  const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    if (fd == folder) continue;
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error) found[fd] = target.string();
  }
  ::close(folder);
  return found;
}

int list() {
  for (const auto& [fd, what] : descriptors()) {
    if (fd != reportFd) report(std::to_string(fd) + " " + what);
  }
  return 0;
}

int logAndFlush(bool standardClosed, const std::string& baseUrl,
                const std::filesystem::path& folder) {
  if (standardClosed) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
  }
  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    return fail("the start failed");
  }
  // An upload asked for on an empty queue: "Batch upload failed: No events available for upload".
  Vernalo::shared().flushBatchRequests();
  static auto* answers = new host::EventAnswers();
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kEventsPerRound; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "std_event_%d_%03d", round, i);
      answers->log(name, {{"index", std::make_shared<LongValue>(i)}});
      // Refused with an error line each ("Event refused: …").
      if (i % 10 == 0) {
        answers->log("", {});
        answers->log("std_refused", {{"bad", std::make_shared<DoubleValue>(std::nan(""))}});
      }
    }
    Vernalo::shared().flushBatchRequests();
  }
  const auto answered = answers->waitForAll();
  if (!answered) return fail("the events were not answered");
  int refused = 0;
  for (const auto& answer : *answered) {
    if (answer.error) {
      ++refused;
    } else {
      report("taken " + answer.name);
    }
  }
  report("refused " + std::to_string(refused));
  // Where the process's standard descriptors lead now (its log lines go to 2).
  const auto now = descriptors();
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const auto found = now.find(fd);
    report("standard " + std::to_string(fd) + " " +
           (found == now.end() ? std::string("closed") : found->second));
  }
  report("answered");
  Vernalo::shared().flushBatchRequests();
  const std::filesystem::path delivered = folder / "delivered";
  const auto giveUp = std::chrono::steady_clock::now() + host::kHostWait;
  while (!std::filesystem::exists(delivered) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
  }
  if (!host::stopSdk()) return fail("the stop did not complete");
  report("stopped");
  return 0;
}

// Starts `self list <file>` through posix_spawn, or through system() with `viaShell`; the lines the
// program listed.
std::map<int, std::string> inherited(const std::string& self, const std::filesystem::path& file,
                                     bool viaShell) {
  std::map<int, std::string> found;
  if (viaShell) {
    const std::string command = "'" + self + "' list '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) return found;
  } else {
    const std::string path = file.string();
    char* const arguments[] = {const_cast<char*>(self.c_str()), const_cast<char*>("list"),
                               const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, arguments, environ) != 0) return found;
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    if (space != std::string::npos) found[std::atoi(line.c_str())] = line.substr(space + 1);
  }
  return found;
}

int spawnAfterStart(const std::string& baseUrl, const std::filesystem::path& folder) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto own = descriptors();
  if (!host::startSdk(baseUrl, folder.string(), LogLevel::warning)) {
    return fail("the start failed");
  }
  static auto* answers = new host::EventAnswers();
  for (int i = 0; i < kEventsPerRound; ++i) {
    answers->log("spawn_event_" + std::to_string(i), {{"index", std::make_shared<LongValue>(i)}});
  }
  if (!answers->waitForAll()) return fail("the events were not answered");
  Vernalo::shared().flushBatchRequests();

  // What the SDK holds now: every descriptor the host did not have before it.
  std::map<int, std::string> sdk;
  for (const auto& [fd, what] : descriptors()) {
    const auto before = own.find(fd);
    if (before == own.end() || before->second != what) sdk[fd] = what;
  }
  for (const auto& [fd, what] : sdk) report("sdk " + std::to_string(fd) + " " + what);

  int leaked = 0;
  for (const bool viaShell : {false, true}) {
    const auto file = folder / (viaShell ? "listed-by-shell" : "listed-by-spawn");
    const auto child = inherited(self, file, viaShell);
    if (child.empty()) return fail("the started program listed nothing");
    for (const auto& [fd, what] : child) {
      for (const auto& [sdkFd, sdkWhat] : sdk) {
        if (what != sdkWhat) continue;
        ++leaked;
        report(std::string("leaked ") + (viaShell ? "to system() " : "to posix_spawn ") +
               std::to_string(fd) + " " + what);
      }
    }
  }
  if (!host::stopSdk()) return fail("the stop did not complete");
  report("stopped");
  return leaked == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <mode> … <report>\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  // First, so that it never takes a standard descriptor's number.
  reportFd = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (reportFd < 0) return 2;
  if (mode == "list") return list();
  if (argc != 5) return fail("usage");
  if (mode == "closed-standard") return logAndFlush(true, argv[2], argv[3]);
  if (mode == "open-standard") return logAndFlush(false, argv[2], argv[3]);
  if (mode == "spawn") return spawnAfterStart(argv[2], argv[3]);
  return fail("unknown mode " + mode);
}
