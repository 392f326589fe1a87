#pragma once
// The threads of this process as the kernel counts them: each one's name and how often it gave up
// its processor, read from /proc/self/task. A thread's voluntary context switches count its
// wake-ups from waits (each wait it ended and went back into counts once); the involuntary ones
// count the times it was preempted.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vernalo::testing {

struct ThreadSwitches {
  std::string name;
  long voluntary = 0;
  long involuntary = 0;

  long total() const { return voluntary + involuntary; }
};

// The first line of a file ("" when it cannot be read).
inline std::string firstLineOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process's threads now, by thread id (a thread that ends while it is read is left out).
inline std::map<long, ThreadSwitches> sampleThreadSwitches() {
  std::map<long, ThreadSwitches> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream status(entry.path() / "status");
    if (!status) continue;
    ThreadSwitches sample;
    sample.name = firstLineOf(entry.path() / "comm");
    int read = 0;
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      long count = 0;
      fields >> key >> count;
      if (key == "voluntary_ctxt_switches:") {
        sample.voluntary = count;
        ++read;
      } else if (key == "nonvoluntary_ctxt_switches:") {
        sample.involuntary = count;
        ++read;
      }
    }
    if (read == 2) threads.emplace(std::stol(entry.path().filename().string()), std::move(sample));
  }
  return threads;
}

}  // namespace vernalo::testing
