// A small host of the crash reporter that crashes for real, for the crash suite.
//
//   vernalo_crash_probe <mode> <app root> <collector base URL> <session id>
//
// Every mode makes <app root> the sandbox, names the bundle "CrashProbe", adopts the lane of the
// collector with the app key "probe-key", stores settings that enable crash reporting and starts
// the crash reporter. Then:
//   null-write, abort, uncaught, stack-overflow, host-thread-overflow
//             with three named threads ("probe-north", "probe-east", "probe-west") and the dispatch
//             queue "qx.probe.worker" parked, store <session id>, write the ids of the process's
//             threads to <app root>/probe-threads (those blocking every real-time signal, as a
//             sanitizer's own thread does, to probe-deaf-threads too) and crash that way
//             (host-thread-overflow: on a thread of the probe's own, named "probe-overflow",
//             prepared through the host API first; unprepared-thread-overflow: the same thread
//             without the preparation)
//   idle-pool-overflow
//             with the company above, a host thread that blocks every signal ("probe-deaf"), a
//             pool of idle serial-queue workers (each of the queues "qx.probe.idle.<n>" ran one
//             block, all at once) and a host thread ("probe-leaving") that ends once it answered
//             the crash's request for its stack: a SIGSEGV handler of the host, set after the
//             start, lists the process's threads as "<tid> <kernel name>" lines into
//             <app root>/handler-threads (system calls only), wakes the leaving thread and hands
//             over to the handler it replaced; crash by a stack overflow
//   limited-null-write
//             as null-write, with the process's file-size limit lowered to 1024 bytes (SIGXFSZ at
//             its default disposition) right before the crash: smaller than any report
//   host-terminate
//             with a terminate handler of the host set before the start: crash by an uncaught
//             exception; the host's handler appends "reports=<report files present>" to
//             <app root>/host-handler and aborts
//   chain-before, chain-after, chain-after-chaining, chain-ignored-fault, chain-ignored-sent,
//   chain-resethand
//             with the host's SIGSEGV disposition of that row (see RealCrashTest), crash by a null
//             write (chain-ignored-sent: raise SIGSEGV and exit 0 when it is ignored); the host's
//             handler appends "reports=<report files present>" to <app root>/host-handler
//   stack-signal-kept, stack-signal-taken, stack-signal-reset, stack-signals-all-taken
//             with the company above and six more named host threads ("probe-crowd-<n>"), write
//             the thread ids as above and crash by a null write; after the start the host takes
//             for a handler of its own the package's signal for the threads' stacks
//             (stack-signal-taken) or every real-time signal (stack-signals-all-taken), or puts
//             the package's signal back to its default (stack-signal-reset); its handler appends
//             a line to <app root>/stack-signal-host each time it runs
//   send      send the current lane's stored reports; exit 0 once the pass is over (3: no end)
//   sigterm   with a host SIGTERM handler in place: start, stop, start; exit 0 when the handler
//             is still in force after each step (4 otherwise)
// Exit 2: bad arguments; 7: the host's signal handler ended the process. The probe leaves with
// _Exit: the SDK's threads are still running.

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vernalo/VernaloHost.hpp>

#include "api/SdkSettings.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/SessionIdWrites.hpp"
#include "core/storage/Storage.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "monitors/crash/CrashReporter.hpp"
#include "pipeline/EventQueueNeighbours.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/crash/ThreadSnapshot.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "upload/UploadClientHooks.hpp"
#include "upload/VernaloLaneChannel.hpp"

using namespace vernalo;

// The crashing functions are exported (the probe links with -rdynamic), so a report names them.
extern "C++" {

__attribute__((noinline, no_sanitize("address", "undefined"))) void probeCrashByNullWrite() {
  volatile int* volatile target = nullptr;
  *target = 42;
}

__attribute__((noinline)) void probeCrashByAbort() { std::abort(); }

__attribute__((noinline)) void probeCrashByUncaughtException() {
  throw std::runtime_error("the probe throws");
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int probeCrashByStackOverflow(
    int depth) {
  // Far deeper than any stack: the recursion ends by overflowing it.
  if (depth > 100000000) return depth;
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  frame[sizeof frame - 1] = frame[0];
  // Not a tail call: the result is used after the recursive call returns.
  return probeCrashByStackOverflow(depth + 1) + frame[sizeof frame - 1];
}

// A named thread of the host that waits for ever.
__attribute__((noinline)) void probeParkedThread(const char* name, std::latch& parked) {
  pthread_setname_np(pthread_self(), name);
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  parked.count_down();
  for (;;) never.wait(lock);
}

// A block of the probe's serial queue that never ends: serial queues share a pool of threads, so
// the queue's label stays on a thread only while one of its blocks runs.
__attribute__((noinline)) void probeParkedBlock(std::promise<void>& ran) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  ran.set_value();
  for (;;) never.wait(lock);
}
}

namespace {

constexpr int kHostHandlerExit = 7;
const char* const kParkedNames[] = {"probe-north", "probe-east", "probe-west"};

// ---- the host's own handlers, for the chain rows ----

char gHostMarker[PATH_MAX];
char gReportsFolder[PATH_MAX];
struct sigaction gReplaced {};  // what a host that chains found in force
bool gHostExits = false;
bool gHostChains = false;

// Calls `visit` with each name in the open folder `fd`, read with system calls only (a signal
// handler's).
template <class Visit>
void forEachName(int fd, Visit visit) {
  alignas(8) char buffer[4096];
  for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < n;) {
      unsigned short length = 0;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      visit(static_cast<const char*>(buffer + at + 19));
      at += length;
    }
  }
}

// The report files in the reports folder.
int countReports() {
  const int fd = open(gReportsFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int count = 0;
  forEachName(fd, [&count](const char* name) {
    const std::size_t size = strlen(name);
    if (size > 5 && std::strcmp(name + size - 5, ".json") == 0 && name[0] != '.') ++count;
  });
  close(fd);
  return count;
}

void noteHostRan() {
  char line[] = "reports=?\n";
  const int reports = countReports();
  line[8] = static_cast<char>(reports < 10 ? '0' + reports : '+');
  const int fd = open(gHostMarker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, line, sizeof line - 1);
  close(fd);
}

void hostSegvHandler(int signal, siginfo_t* info, void* context) {
  noteHostRan();
  if (gHostExits) _exit(kHostHandlerExit);
  if (gHostChains && (gReplaced.sa_flags & SA_SIGINFO) != 0) {
    gReplaced.sa_sigaction(signal, info, context);
  }
}

void hostTerminate() {
  noteHostRan();
  std::abort();
}

void installHostSegv(int flags, struct sigaction* replaced) {
  struct sigaction host {};
  host.sa_sigaction = &hostSegvHandler;
  host.sa_flags = SA_SIGINFO | flags;
  sigemptyset(&host.sa_mask);
  sigaction(SIGSEGV, &host, replaced);
}

// ---- the idle-pool row: the threads as the host's handler finds them inside the crash ----

constexpr int kIdleQueues = 3;
constexpr time_t kLeavingWaitSeconds = 60;
char gHandlerListing[PATH_MAX];
int gLeavingPipe[2] = {-1, -1};
struct sigaction gPackageSegv {};

// `text` then the decimal digits of `value` into `out` (at most `room` bytes); the length.
std::size_t withNumber(char* out, std::size_t room, const char* text, long value) {
  std::size_t length = strnlen(text, room);
  std::memcpy(out, text, length);
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < sizeof digits);
  while (count > 0 && length < room) out[length++] = digits[--count];
  return length;
}

// One "<tid> <kernel name>" line per thread of the process into gHandlerListing.
void listThreadsInHandler() {
  const int out = open(gHandlerListing, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int folder = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out < 0 || folder < 0) return;
  forEachName(folder, [out](const char* name) {
    long tid = 0;
    for (const char* c = name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
    if (tid <= 0) return;
    char line[64];
    std::size_t used = withNumber(line, sizeof line, "/proc/self/task/", tid);
    std::memcpy(line + used, "/comm", 6);
    const int comm = open(line, O_RDONLY | O_CLOEXEC);
    used = withNumber(line, sizeof line, "", tid);
    line[used++] = ' ';
    const long read = comm < 0 ? 0 : ::read(comm, line + used, sizeof line - used - 1);
    if (comm >= 0) close(comm);
    used += read > 0 ? static_cast<std::size_t>(read) : 0;
    if (line[used - 1] != '\n') line[used++] = '\n';
    (void)!write(out, line, used);
  });
  close(folder);
  close(out);
}

void idlePoolSegvHandler(int signal, siginfo_t* info, void* context) {
  listThreadsInHandler();
  const char wake = 1;
  (void)!write(gLeavingPipe[1], &wake, 1);
  if ((gPackageSegv.sa_flags & SA_SIGINFO) != 0) gPackageSegv.sa_sigaction(signal, info, context);
}

// A host thread that ends while the crash is handled: woken by the host's handler, it waits for
// the package's request for its stack and ends as soon as its answer returns, while the crashed
// thread still waits for the deaf one. Ending on the request rather than on a clock keeps the test
// whole on a loaded machine: a thread gone before it was asked has nothing to answer.
__attribute__((noinline)) void probeLeavingThread(std::latch& ready) {
  pthread_setname_np(pthread_self(), "probe-leaving");
  ready.count_down();
  char wake = 0;
  while (read(gLeavingPipe[0], &wake, 1) < 0 && errno == EINTR) {
  }
  // The request's handler interrupts the sleep; a request that came before it leaves the thread
  // asleep, answered, until the process ends.
  timespec left{kLeavingWaitSeconds, 0};
  (void)nanosleep(&left, &left);
}

// A host thread that blocks every signal, so it cannot answer a request for its stack.
__attribute__((noinline)) void probeDeafThread(std::latch& ready) {
  pthread_setname_np(pthread_self(), "probe-deaf");
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock lock(mutex);
  ready.count_down();
  for (;;) never.wait(lock);
}

[[noreturn]] void crashWithIdlePool(const std::string& root) {
  const std::string listing = root + "/handler-threads";
  std::snprintf(gHandlerListing, sizeof gHandlerListing, "%s", listing.c_str());
  if (pipe2(gLeavingPipe, O_CLOEXEC) != 0) std::_Exit(2);
  static std::latch ready(2);
  std::thread([] { probeLeavingThread(ready); }).detach();
  std::thread([] { probeDeafThread(ready); }).detach();
  ready.wait();
  // Each queue's block waits for the others, so each runs on a worker of its own; once all have
  // run, the workers wait idle for more.
  static std::latch together(kIdleQueues);
  static std::latch ran(kIdleQueues);
  static std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
  for (int i = 0; i < kIdleQueues; ++i) {
    queues.push_back(platform::DispatchQueue::create(
        "qx.probe.idle." + std::to_string(i), platform::QueueKind::serial, platform::Qos::utility));
    queues.back()->async([] {
      together.arrive_and_wait();
      ran.count_down();
    });
  }
  ran.wait();
  struct sigaction host {};
  host.sa_sigaction = &idlePoolSegvHandler;
  host.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&host.sa_mask);
  sigaction(SIGSEGV, &host, &gPackageSegv);
  probeCrashByStackOverflow(0);
  std::_Exit(2);
}

// ---- the stack-signal rows: a host that takes a real-time signal for itself after the start ----

constexpr int kCrowd = 6;
char gStackSignalMarker[PATH_MAX];

void hostRealTimeHandler(int, siginfo_t*, void*) {
  const int fd = open(gStackSignalMarker, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, "ran\n", 4);
  close(fd);
}

void takeRealTimeSignal(int signal) {
  struct sigaction host {};
  host.sa_sigaction = &hostRealTimeHandler;
  host.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&host.sa_mask);
  sigaction(signal, &host, nullptr);
}

// More named host threads, so the process has a dozen and more to ask at the crash.
void startCrowd() {
  static std::latch parked(kCrowd);
  static const std::string names[kCrowd] = {"probe-crowd-0", "probe-crowd-1", "probe-crowd-2",
                                            "probe-crowd-3", "probe-crowd-4", "probe-crowd-5"};
  for (const std::string& name : names) {
    std::thread([&name] { probeParkedThread(name.c_str(), parked); }).detach();
  }
  parked.wait();
}

void takeStackSignals(const std::string& mode, const std::string& root) {
  const std::string marker = root + "/stack-signal-host";
  std::snprintf(gStackSignalMarker, sizeof gStackSignalMarker, "%s", marker.c_str());
  startCrowd();
  const int signal = platform::ThreadSnapshot::answeringSignal();
  if (signal == 0) std::_Exit(2);
  if (mode == "stack-signal-taken") {
    takeRealTimeSignal(signal);
  } else if (mode == "stack-signal-reset") {
    std::signal(signal, SIG_DFL);
  } else if (mode == "stack-signals-all-taken") {
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) takeRealTimeSignal(signal);
  }
}

volatile std::sig_atomic_t hostSigterm = 0;
void hostSigtermHandler(int) { hostSigterm = 1; }

bool sigtermIsHosts() {
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  return current.sa_handler == &hostSigtermHandler;
}

// ---- set-up ----

VernaloLane setUp(const std::string& root, const std::string& baseUrl, VernaloLaneRegistry& lanes) {
  platform::Sandbox::setRoot(root);
  platform::PropertyDictionary info;
  info["CFBundleName"] = platform::PropertyValue(std::string("CrashProbe"));
  platform::Bundle::setMain(platform::Bundle::withInfoDictionary(info));
  platform::MainLoop::startThread();
  Storage::set(StorageKey::apiBaseUrl, baseUrl);
  SdkSettings settings;
  settings.applicationHealthSettings.crashReportingEnabled = true;
  Storage::set(StorageKey::lastKnownSdkSettings, settings);
  const VernaloLane lane{baseUrl, "probe-key"};
  lanes.adopt(lane, std::nullopt);
  KeychainWrapper::shared().set("qx.vernalo.apiAccessToken", "probe-token");
  const std::string reports =
      (platform::Sandbox::caches() / "crash-reports" / "CrashProbe" / "Reports").string();
  const std::string marker = root + "/host-handler";
  std::snprintf(gReportsFolder, sizeof gReportsFolder, "%s", reports.c_str());
  std::snprintf(gHostMarker, sizeof gHostMarker, "%s", marker.c_str());
  return lane;
}

// Three named threads of the host and a block of one dispatch queue, all parked.
void startCompany() {
  static std::latch parked(3);
  for (const char* name : kParkedNames) {
    std::thread([name] { probeParkedThread(name, parked); }).detach();
  }
  parked.wait();
  static auto queue = platform::DispatchQueue::create(
      "qx.probe.worker", platform::QueueKind::serial, platform::Qos::utility);
  static std::promise<void> ran;  // outlives the block that sets it
  queue->async([] { probeParkedBlock(ran); });
  ran.get_future().wait();
}

// Whether thread `tid` blocks every real-time signal, as a sanitizer's own thread does: it cannot
// answer a request for its stack.
bool blocksRealTimeSignals(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("SigBlk:")) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
      if (((mask >> (signal - 1)) & 1) == 0) return false;
    }
    return true;
  }
  return false;
}

// The ids of the process's threads, one a line, for the suite to find in the report; those that
// block every real-time signal also in probe-deaf-threads.
void noteThreads(const std::string& root) {
  std::ofstream out(root + "/probe-threads");
  std::ofstream deaf(root + "/probe-deaf-threads");
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const std::string tid = entry.path().filename().string();
    out << tid << "\n";
    if (blocksRealTimeSignals(tid)) deaf << tid << "\n";
  }
}

[[noreturn]] void crashOnOwnThread(const std::string& root, bool prepared) {
  std::thread([&root, prepared] {
    if (prepared) VernaloHost::prepareCurrentThread();
    pthread_setname_np(pthread_self(), "probe-overflow");
    noteThreads(root);
    probeCrashByStackOverflow(0);
  }).join();
  std::_Exit(2);
}

int chainRow(const std::string& mode, CrashReporter& reporter) {
  if (mode == "chain-before") {
    gHostExits = true;
    installHostSegv(0, nullptr);
    reporter.start();
  } else if (mode == "chain-after" || mode == "chain-after-chaining") {
    reporter.start();
    gHostExits = mode == "chain-after";
    gHostChains = !gHostExits;
    installHostSegv(0, &gReplaced);
  } else if (mode == "chain-ignored-fault" || mode == "chain-ignored-sent") {
    std::signal(SIGSEGV, SIG_IGN);
    reporter.start();
    if (mode == "chain-ignored-sent") {
      raise(SIGSEGV);
      std::_Exit(0);
    }
  } else if (mode == "chain-resethand") {
    installHostSegv(SA_RESETHAND, nullptr);
    reporter.start();
  } else {
    return 2;
  }
  probeCrashByNullWrite();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  const std::string root = argv[2];
  // Made after the sandbox is set; it lives until the process exits.
  static VernaloLaneRegistry* const lanes = new VernaloLaneRegistry();
  const VernaloLane lane = setUp(root, argv[3], *lanes);
  // The host's reporter, as the composition root makes it: over the process's crash package, with
  // Storage's session-id writes refreshing its crash context.
  CrashReporterStorage crashStorage;
  const auto made = CrashReporter::create(
      crashStorage,
      {nullptr,
       {},
       nullptr,
       VernaloSessionGate::create(nullptr, std::make_shared<EventQueueLaneRegistry>(*lanes)),
       {},
       nullptr,
       nullptr,
       lanes,
       nullptr,
       nullptr});
  // Session-id writes refresh the crash context, as the composition root binds them.
  const SessionIdWrites sessionIds(
      SessionIdWrites::Listeners{{}, [made] { made->noteCrashContext(); }});
  CrashReporter& reporter = *made;

  if (mode == "sigterm") {
    struct sigaction host {};
    host.sa_handler = &hostSigtermHandler;
    sigemptyset(&host.sa_mask);
    sigaction(SIGTERM, &host, nullptr);
    reporter.start();
    const bool afterInstall = sigtermIsHosts() && reporter.isEnabled();
    reporter.stop();
    reporter.start();
    const bool afterReactivation = sigtermIsHosts() && reporter.isEnabled();
    std::_Exit(afterInstall && afterReactivation ? 0 : 4);
  }
  if (mode.starts_with("chain-")) return chainRow(mode, reporter);
  if (mode == "host-terminate") std::set_terminate(&hostTerminate);

  reporter.start();
  if (mode == "send") {
    reporter.sessionGate()->settle(true, false);
    std::promise<void> done;
    reporter.sendStoredReports(lane, std::nullopt, [&done] { done.set_value(); });
    const bool ended =
        done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Threads of the SDK are still about: leave without running static destructors under them.
    std::_Exit(ended ? 0 : 3);
  }

  // A session id written after the start reaches the crash context through the writer.
  sessionIds.write(std::string(argv[4]));
  reporter.storage().setCustomValue("before the crash", "stage");
  reporter.storage().log("about to crash");
  startCompany();
  if (mode == "idle-pool-overflow") crashWithIdlePool(root);
  if (mode == "host-thread-overflow") crashOnOwnThread(root, true);
  if (mode == "unprepared-thread-overflow") crashOnOwnThread(root, false);
  if (mode.starts_with("stack-signal")) takeStackSignals(mode, root);
  noteThreads(root);
  if (mode == "null-write" || mode.starts_with("stack-signal")) probeCrashByNullWrite();
  if (mode == "limited-null-write") {
    struct rlimit fileSize {};
    getrlimit(RLIMIT_FSIZE, &fileSize);
    fileSize.rlim_cur = 1024;
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 2;
    probeCrashByNullWrite();
  }
  if (mode == "abort") probeCrashByAbort();
  if (mode == "uncaught" || mode == "host-terminate") probeCrashByUncaughtException();
  if (mode == "stack-overflow") return probeCrashByStackOverflow(0);
  return 2;
}
