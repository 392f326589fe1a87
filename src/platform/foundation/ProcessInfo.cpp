#include "platform/foundation/ProcessInfo.hpp"

#include <errno.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "json/Utf8.hpp"

namespace vernalo::platform {

namespace {
std::atomic<bool> lowPowerMode{false};

std::atomic<std::uint64_t> forks{0};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

void countFork() { forks.fetch_add(1, std::memory_order_relaxed); }

// The handler is in place from the moment the library is loaded, before any thread of the platform
// exists, so no fork that leaves threads behind goes unseen. It runs in the child only, where the
// forking thread is the only thread.
[[maybe_unused]] const int forkHandler = ::pthread_atfork(nullptr, nullptr, &countFork);

utsname hostUname() {
  utsname u{};
  if (uname(&u) != 0) std::memset(&u, 0, sizeof u);
  return u;
}
}  // namespace

std::string ProcessInfo::processName() { return json::repairedUtf8(program_invocation_short_name); }

int ProcessInfo::processIdentifier() { return static_cast<int>(getpid()); }

std::optional<std::string> ProcessInfo::environment(std::string_view name) {
  // getenv is safe against concurrent getenv; the framework never calls setenv.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string ProcessInfo::hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return json::repairedUtf8(name);
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() {
  auto u = hostUname();
  OperatingSystemVersion v;
  // "6.1.0-18-amd64": numbers up to the first character that is neither digit nor dot.
  std::sscanf(u.release, "%d.%d.%d", &v.major, &v.minor, &v.patch);
  return v;
}

std::string ProcessInfo::operatingSystemVersionString() {
  auto u = hostUname();
  return json::repairedUtf8(std::string(u.sysname) + " " + u.release);
}

std::optional<std::string> ProcessInfo::systemName() {
  auto u = hostUname();
  if (u.sysname[0] == '\0') return std::nullopt;
  return json::repairedUtf8(u.sysname);
}

std::optional<std::string> ProcessInfo::systemRelease() {
  auto u = hostUname();
  if (u.sysname[0] == '\0') return std::nullopt;
  return json::repairedUtf8(u.release);
}

std::string ProcessInfo::machine() { return json::repairedUtf8(hostUname().machine); }

unsigned ProcessInfo::activeProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

std::uint64_t ProcessInfo::physicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

double ProcessInfo::systemUptime() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::uint64_t ProcessInfo::forkGeneration() { return forks.load(std::memory_order_relaxed); }

bool ProcessInfo::isLowPowerModeEnabled() { return lowPowerMode.load(std::memory_order_relaxed); }

void ProcessInfo::setLowPowerModeEnabled(bool enabled) {
  lowPowerMode.store(enabled, std::memory_order_relaxed);
}

}  // namespace vernalo::platform
