// vernalo-collector [--port N] [--dir FOLDER] [--mask-classes NAMES]
//     serves until interrupted; prints its URL first. NAMES (comma-separated, may be empty) are
//     the view classes its recording settings mask by class (default: the shop's loyalty card).
// vernalo-collector [--port N] [--dir FOLDER] [--mask-classes NAMES] --run PROGRAM [ARGUMENT…]
//     serves while PROGRAM runs, started as `PROGRAM <base URL> <shop URL> ARGUMENT…`; then
//     prints what it stored and exits with PROGRAM's status (1 when PROGRAM failed or nothing
//     arrived).
// vernalo-collector --print FOLDER
//     prints what a collector stored under FOLDER.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Collector.hpp"
#include "StoredReport.hpp"

extern char** environ;

namespace {

// The comma-separated names of `list`, empty ones left out.
std::vector<std::string> namesIn(const std::string& list) {
  std::vector<std::string> names;
  std::size_t begin = 0;
  while (begin <= list.size()) {
    const auto end = std::min(list.find(',', begin), list.size());
    if (end > begin) names.push_back(list.substr(begin, end - begin));
    begin = end + 1;
  }
  return names;
}

collector::Collector* running = nullptr;
void onSignal(int) {
  if (running != nullptr) running->stop();
}

// Runs `arguments` to its end; its exit status, or 1 when it could not start or died of a signal.
int runProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "collector: cannot start %s\n", argv[0]);
    return 1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--port N] [--dir FOLDER] [--mask-classes NAMES] [--run PROGRAM "
               "[ARGUMENT...]]\n"
               "       %s --print FOLDER\n",
               program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--print") return collector::printStored(argv[2]);
  std::string folder = "collected";
  unsigned long port = 0;
  std::vector<std::string> program;
  std::optional<std::vector<std::string>> maskedClasses;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--run" && i + 1 < argc) {
      program.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) return usage(argv[0]);
    if (option == "--port") {
      port = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (option == "--dir") {
      folder = argv[i + 1];
    } else if (option == "--mask-classes") {
      maskedClasses = namesIn(argv[i + 1]);
    } else {
      return usage(argv[0]);
    }
  }
  if (port > 65535) return usage(argv[0]);
  collector::Collector server(folder, static_cast<std::uint16_t>(port));
  if (maskedClasses) server.setMaskedClasses(std::move(*maskedClasses));
  if (server.port() == 0) {
    std::fprintf(stderr, "collector: cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  std::printf("collector: listening on %s, storing under %s\n", server.baseUrl().c_str(),
              folder.c_str());
  std::fflush(stdout);
  if (program.empty()) {
    running = &server;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return server.listen() ? 0 : 1;
  }

  // What was served is printed at the end, with the answers.
  server.setEchoRequests(false);
  std::thread serving([&server] { server.listen(); });
  int status = 1;
  if (server.waitUntilServing(10'000)) {
    program.insert(program.begin() + 1, {server.baseUrl(), server.shopUrl()});
    status = runProgram(program);
  } else {
    std::fprintf(stderr, "collector: the server did not start\n");
  }
  server.stop();
  serving.join();
  const int stored = collector::printStored(folder);
  return status != 0 ? status : stored;
}
