// A host app that runs where threads are scarce (a container's pids limit, RLIMIT_NPROC for its
// user), built as a host builds one (include/vernalo/ and libVernaloSDK.so):
//
//   vernalo-thread-limit-host <base URL> <app folder> <report> <moment> <cap> <events>
//
// The limit is a seccomp filter of its own, so that it holds for root as well: from <moment> on,
// a new thread is refused with EAGAIN (as the kernel refuses one past a pids limit) while the
// process has <cap> threads or more; before it, and with <moment> "never", every thread is made.
// <moment>: "start" (right before the SDK's start is called, the main thread of
// startMainThread already running), "burst" (after the start, once half of the events are
// logged), "lull" (after the start, once half of the events are answered and the process's
// threads have not changed for a few seconds, so the SDK's idle threads have ended; <cap> is then
// the count at that moment: no new thread), "never" (the control). The filter sends each new
// thread's clone to a watcher thread of the host made first, which counts the process's threads and
// answers; clone3 is answered ENOSYS, so the C library makes its threads with clone, whose flags
// the filter reads.
//
// It starts the SDK and waits for the start's completion, writes "start <success|failure>", then
// logs <events> events ("event_<k>") without waiting between them and waits for every answer. Its
// report: "start ...", "taken <event>" or "refused <event>: <error>" for each event, "answered"
// once every event is answered; then it waits until "<app folder>/delivered" exists (its test
// makes it once the collector holds every event taken), limited after the start waits for a lull
// again, stops the SDK and writes "stopped" once the stop completed. Exit status 0 unless a step
// failed (the report says which).

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostSteps.hpp"

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The most threads the process may have once the limit holds; negative: no limit yet.
std::atomic<int> cap{-1};

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// Answers each new thread's clone: made while the process is under its cap, else EAGAIN.
void watch(int listener) {
  struct seccomp_notif_sizes sizes {};
  if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
  std::vector<char> notifBuffer(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> respBuffer(
      std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  for (;;) {
    std::memset(notifBuffer.data(), 0, notifBuffer.size());
    auto* notif = reinterpret_cast<seccomp_notif*>(notifBuffer.data());
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, notif) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::memset(respBuffer.data(), 0, respBuffer.size());
    auto* resp = reinterpret_cast<seccomp_notif_resp*>(respBuffer.data());
    resp->id = notif->id;
    const int limit = cap.load();
    if (limit < 0 || threadCount() < limit) {
      resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else {
      resp->error = -EAGAIN;
    }
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
  }
}

// Installs the filter on the calling thread (and so on every thread it or its threads make
// later); the listener's descriptor, or -1.
int installFilter() {
  struct sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program {};
  program.len = static_cast<unsigned short>(sizeof(code) / sizeof(code[0]));
  program.filter = code;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

// Sets the cap where the moment is `name`.
void limitAt(const std::string& moment, const std::string& name, int limit) {
  if (moment != name) return;
  cap.store(limit);
  host::report("limited at " + name + " to " + std::to_string(limit) + " threads");
}

// Waits (30 s at most) until the process's thread count has not changed for 3 s: longer than
// the SDK's queues keep an idle thread.
void waitForALull() {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  auto since = std::chrono::steady_clock::now();
  int count = threadCount();
  while (std::chrono::steady_clock::now() < giveUp &&
         std::chrono::steady_clock::now() - since < 3s) {
    std::this_thread::sleep_for(50ms);
    const int now = threadCount();
    if (now != count) {
      count = now;
      since = std::chrono::steady_clock::now();
    }
  }
}

int run(const std::string& baseUrl, const fs::path& folder, const std::string& moment, int limit,
        int events) {
  // The watcher is made before the filter, so its own calls pass unwatched.
  std::promise<int> listenerMade;
  std::thread watcher([made = listenerMade.get_future()]() mutable { watch(made.get()); });
  watcher.detach();
  const int listener = installFilter();
  listenerMade.set_value(listener);
  if (listener < 0) return host::fail(std::string("seccomp: ") + std::strerror(errno));

  VernaloHost::setSandboxRoot(folder.string());
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();
  limitAt(moment, "start", limit);
  auto started = std::make_shared<std::promise<SdkStartState>>();
  VernaloHost::onMainThread([started, baseUrl] {
    Vernalo::shared().start(
        SdkConfiguration("host-key", baseUrl, std::nullopt, std::nullopt, LogLevel::warning),
        std::nullopt, [started](SdkStartState state) { started->set_value(state); });
  });
  auto outcome = started->get_future();
  if (outcome.wait_for(host::kHostWait) != std::future_status::ready) {
    return host::fail("the start did not complete");
  }
  host::report(outcome.get() == SdkStartState::success ? "start success" : "start failure");

  auto answers = std::make_unique<host::EventAnswers>();
  for (int k = 0; k < events; ++k) {
    if (k == events / 2) {
      limitAt(moment, "burst", limit);
      if (moment == "lull") {
        if (!answers->waitForAll()) return host::fail("the first events were not answered");
        waitForALull();
        limitAt(moment, "lull", threadCount());
      }
    }
    const std::string name = "event_" + std::to_string(k);
    answers->log(name, {{"name", std::make_shared<StringValue>(name)}});
  }
  const auto answered = answers->waitForAll();
  if (!answered) return host::fail("the events were not answered");
  for (const auto& answer : *answered) {
    if (answer.error) {
      host::report("refused " + answer.name + ": " + answer.error->detail());
    } else {
      host::report("taken " + answer.name);
    }
  }
  host::report("answered");

  host::flushAndAwaitDelivery(folder / "delivered");
  // Limited after the start: the stop comes once the SDK's idle threads could have ended.
  if (moment == "burst" || moment == "lull") waitForALull();
  if (!host::stopSdk()) return host::fail("the stop did not complete");
  host::report("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <base URL> <app folder> <report> <moment> <cap> <events>\n",
                 argv[0]);
    return 2;
  }
  if (!host::openReport(argv[3])) return 2;
  return run(argv[1], argv[2], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
}
