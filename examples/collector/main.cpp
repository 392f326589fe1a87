// vernalo-collector [--port N] [--dir FOLDER]: serves until interrupted, prints its URL first.
// vernalo-collector --print FOLDER: prints what a collector stored under FOLDER.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Collector.hpp"

namespace {
collector::Collector* running = nullptr;
void onSignal(int) {
  if (running != nullptr) running->stop();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--print") return collector::printStored(argv[2]);
  std::string folder = "collected";
  unsigned long port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port") {
      port = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (option == "--dir") {
      folder = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--dir FOLDER]\n", argv[0]);
      return 2;
    }
  }
  if (port > 65535) return 2;
  collector::Collector server(folder, static_cast<std::uint16_t>(port));
  if (server.port() == 0) {
    std::fprintf(stderr, "collector: cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  running = &server;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  std::printf("collector: listening on %s, storing under %s\n", server.baseUrl().c_str(),
              folder.c_str());
  std::fflush(stdout);
  return server.listen() ? 0 : 1;
}
