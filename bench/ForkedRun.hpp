#pragma once
// One benchmark case in a process of its own: the SDK starts once per process and keeps its
// threads, memory and queue for the process's life, so a case that measures them (threads, peak
// memory, CPU, a start with a given queue) runs in a forked child and hands its figures back
// through shared memory. The parent must be single-threaded when it forks (a benchmark program's
// main thread, before it made any SDK object).

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace vernalo::bench {

// Memory that a parent and the children it forks afterwards all see: one `T`, made in place.
template <class T>
class SharedRegion {
 public:
  SharedRegion() {
    void* memory =
        ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    value_ = new (memory) T();
  }
  ~SharedRegion() {
    value_->~T();
    ::munmap(value_, sizeof(T));
  }
  SharedRegion(const SharedRegion&) = delete;
  SharedRegion& operator=(const SharedRegion&) = delete;

  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  T* value_ = nullptr;
};

// Whether this process runs one thread only, so that it may fork.
inline bool isSingleThreaded() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoll(line.substr(8)) == 1;
  }
  return false;
}

// A new empty folder for one case, under $TMPDIR (else /tmp), named `name`-XXXXXX.
inline std::filesystem::path caseFolder(const char* name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Runs `body` in a forked child and answers what it returned; none when the child did not finish
// within `limit` (it is killed) or ended without an answer. The child never returns into the
// caller: it leaves with _exit once its answer is written.
template <class Result, class Body>
std::optional<Result> runForked(Body&& body, std::chrono::seconds limit) {
  static_assert(std::is_trivially_copyable_v<Result>);
  struct Slot {
    std::atomic<bool> written{false};
    Result result{};
  };
  SharedRegion<Slot> slot;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    slot->result = body();
    slot->written.store(true);
    ::_exit(0);
  }
  // Waits on the child's pidfd: a polling loop would cost the benchmark's own process CPU.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd ended{pidfd, POLLIN, 0};
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  int status = 0;
  if (pidfd < 0) {
    // No pidfd (an instrumenting profiler may not know the call): the parent polls instead, 100
    // times a second; its own CPU is not part of any figure.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (reaped != child) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    if (!slot->written.load()) return std::nullopt;
    return slot->result;
  }
  if (::poll(&ended, 1, static_cast<int>(milliseconds)) != 1) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    if (pidfd >= 0) ::close(pidfd);
    return std::nullopt;
  }
  ::close(pidfd);
  ::waitpid(child, &status, 0);
  if (!slot->written.load()) return std::nullopt;
  return slot->result;
}

}  // namespace vernalo::bench
