// A host app that leaves while the SDK is at work, built as a host builds one (include/vernalo/ and
// libVernaloSDK.so). It starts the SDK with screen recording and crash reporting on (as its
// collector's answer asks), shows a window for the recording, logs a burst of events without
// waiting for their answers, lets `delay` milliseconds pass and then leaves the way `mode` names:
//
//   vernalo-leaving-host <mode> <base URL> <app folder> <delay ms> [<own TLS>]
//
//   return         returns from main
//   worker-exit    calls std::exit(0) on a thread of its own while main waits
//   at-stop        stops, and returns from main at the stop's completion (as the README's host)
//   slow-exit      returns from main; an exit handler it set before the SDK's first use takes
//                  300 ms, as the SDK's threads go on meanwhile
//   cleanup        cleans OpenSSL up itself (OPENSSL_cleanup) right after the burst and returns
//                  from main `delay` ms later, while the SDK's threads go on with the burst
//   stop-cleanup   stops, waits for the stop's completion, then cleans OpenSSL up itself and
//                  returns from main (what the README asks of such a host)
//   upload-stop    logs a few events (not the burst) and waits for their answers, asks for an
//                  upload, stops `delay` ms later and ends the process (std::_Exit) in the stop's
//                  completion: whatever the SDK has not settled by then is left as it is
//   crash          crashes (SIGSEGV) `delay` ms after the start, leaving a crash report that the
//                  next start sends
//   deliver        logs no burst: uploads what earlier runs left and stops once
//                  "<app folder>/delivered" exists (its test makes it once the collector holds
//                  every event earlier runs had acknowledged)
//   fork           forks without exec in the middle of the burst, five times; each child logs an
//                  event and stops, then exits. The parent waits (bounded) for each child, waits
//                  for every answer of its burst, uploads, and stops once "<app folder>/delivered"
//                  exists (its test makes it once the collector holds the whole burst).
//
// <own TLS> is what the host initialises of its own before the SDK's first use, as a host with TLS
// or hashing of its own does, which arms OpenSSL's clean-up at exit: "crypto"
// (OPENSSL_init_crypto), "ssl" (OPENSSL_init_ssl) or "curl" (curl_global_init); nothing when not
// given. Such a host also digests with its own OpenSSL after the burst.
//
// It writes one line per step, and "acknowledged <name>" for each event of the burst whose
// callback said no error; a child writes "child <k>: …" lines. Exit status 0 unless a step failed
// (then the line says which).

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <vernalo/VernaloSDK.hpp>
#include <vernalo/platform/ui/ViewController.hpp>
#include <vernalo/platform/ui/Window.hpp>
#include <vernalo/platform/ui/controls/Label.hpp>

using namespace vernalo;
using namespace std::chrono_literals;

namespace {

constexpr int kBurst = 200;
// Fewer than a bundle holds: the upload asked for takes them all.
constexpr int kFew = 18;
constexpr int kForks = 5;
// Bounds of the host's own waits: only a fault reaches them.
constexpr auto kWait = 60s;
constexpr auto kChildWait = 20s;

// One line on stdout with write(2): usable in a forked child and in an exit handler, where a
// stdio lock that a vanished thread held could be taken.
void say(const std::string& text) {
  const std::string line = text + "\n";
  (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

std::string child(int number) { return "child " + std::to_string(number) + ": "; }

std::int64_t nowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Counts the burst's answers; waits for them.
class Answers {
 public:
  void add(bool taken) {
    std::lock_guard lock(mutex_);
    ++(taken ? taken_ : refused_);
    changed_.notify_all();
  }
  bool waitForAll(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return taken_ + refused_ >= count; });
  }
  int refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int taken_ = 0;
  int refused_ = 0;
};

Answers& answers() {
  static auto* kept = new Answers();  // callbacks may come while the process exits
  return *kept;
}

void logBurst(const std::string& prefix, int from, int to) {
  for (int i = from; i < to; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%03d", prefix.c_str(), i);
    Vernalo::shared().logEvent(name, {{"index", std::make_shared<LongValue>(i)}},
                               [event = std::string(name)](const std::optional<APIError>& error) {
                                 if (!error) say("acknowledged " + event);
                                 answers().add(!error.has_value());
                               });
  }
}

// The host's own TLS or hashing, initialised before the SDK's first use (see the top).
bool initialiseOwnTls(const std::string& which) {
  if (which == "crypto") return OPENSSL_init_crypto(0, nullptr) == 1;
  if (which == "ssl") return OPENSSL_init_ssl(0, nullptr) == 1;
  if (which == "curl") return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return which.empty();
}

// A digest with the host's own OpenSSL, while the SDK is at work.
bool digestOwnText() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const char text[] = "the host's own text";
  return EVP_Digest(text, sizeof text - 1, digest, &length, EVP_sha256(), nullptr) == 1 &&
         length == 32;
}

// ---- the exit's own time in a forked child ----

// Which child this is (0 in the parent), and when its exit handlers began.
int childNumber = 0;
std::atomic<std::int64_t> exitBegan{0};

// Set first thing in main: runs last at exit, after every handler and destructor of the SDK's.
void exitEnds() {
  if (childNumber == 0 || exitBegan.load() == 0) return;
  say(child(childNumber) + "the exit took " +
      std::to_string((nowMicroseconds() - exitBegan.load()) / 1000) + " ms");
}

// Set once the SDK has started: runs first at exit.
void exitBegins() { exitBegan.store(nowMicroseconds()); }

// The child: every SDK call answers at once, on this thread, and the child leaves.
[[noreturn]] void beChild(int number) {
  childNumber = number;
  const auto began = nowMicroseconds();
  bool answered = false;
  std::int64_t code = 0;
  Vernalo::shared().logEvent("leave_child", {}, [&](const std::optional<APIError>& error) {
    answered = true;
    code = error ? error->code() : 0;
  });
  say(child(number) + (answered ? "logEvent answered at once with " + std::to_string(code)
                                : std::string("logEvent did not answer at once")));
  bool stopped = false;
  Vernalo::shared().stop([&stopped] { stopped = true; });
  say(child(number) + (stopped ? "stop completed at once" : "stop did not complete at once"));
  say(child(number) + "leaves after " + std::to_string((nowMicroseconds() - began) / 1000) + " ms");
  std::exit(0);
}

// Waits, bounded, for child `number`; a hung child is killed and named.
bool reap(pid_t pid, int number) {
  const auto giveUp = std::chrono::steady_clock::now() + kChildWait;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      say(child(number) + "hung");
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(2ms);
  }
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  say(child(number) + (clean ? "ended with status 0" : "ended badly"));
  return clean;
}

// Stops the SDK, waits for the stop's completion and ends the main loop; false (said) when the
// stop did not complete in time.
bool stopAndEnd() {
  std::promise<void> stopped;
  Vernalo::shared().stop([&stopped] { stopped.set_value(); });
  if (stopped.get_future().wait_for(kWait) != std::future_status::ready) {
    say("host: the stop did not complete");
    return false;
  }
  VernaloHost::stopMainLoop();
  return true;
}

// Uploads what is queued, waits (bounded) until "<app folder>/delivered" exists and stops.
int deliverAndStop(const std::filesystem::path& folder) {
  Vernalo::shared().flushBatchRequests();
  const auto giveUp = std::chrono::steady_clock::now() + kWait;
  while (!std::filesystem::exists(folder / "delivered") &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(20ms);
  }
  return stopAndEnd() ? 0 : 1;
}

int forkDuringTheBurst(const std::filesystem::path& folder) {
  bool ok = true;
  constexpr int kStep = kBurst / kForks;
  for (int k = 1; k <= kForks; ++k) {
    logBurst("leave_fork", (k - 1) * kStep, k * kStep);
    const pid_t pid = ::fork();
    if (pid < 0) {
      say("host: cannot fork");
      return 1;
    }
    if (pid == 0) beChild(k);
    ok = reap(pid, k) && ok;
  }
  if (!answers().waitForAll(kBurst)) {
    say("host: the burst was not answered");
    return 1;
  }
  say("host: " + std::to_string(answers().refused()) + " of the burst refused");
  return deliverAndStop(folder) == 0 && ok ? 0 : 1;
}

void slowExitHandler() { std::this_thread::sleep_for(300ms); }

// Logs a few events, has them uploaded and ends the process in the completion of a stop made
// `delay` after the upload was asked for.
[[noreturn]] void uploadAndEndAtStop(const std::string& prefix, std::chrono::milliseconds delay) {
  logBurst(prefix, 0, kFew);
  if (!answers().waitForAll(kFew)) {
    say("host: the events were not answered");
    std::_Exit(1);
  }
  Vernalo::shared().flushBatchRequests();
  std::this_thread::sleep_for(delay);
  Vernalo::shared().stop([] {
    say("host: ends at the stop's completion");
    std::_Exit(0);
  });
  std::this_thread::sleep_for(kWait);
  say("host: the stop did not complete");
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  std::atexit(exitEnds);
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <mode> <base URL> <app folder> <delay ms> [<own TLS>]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string baseUrl = argv[2];
  const std::filesystem::path folder = argv[3];
  const auto delay = std::chrono::milliseconds(std::atoi(argv[4]));
  const std::string ownTls = argc == 6 ? argv[5] : "";
  if (mode == "slow-exit") std::atexit(slowExitHandler);
  // After the slow handler: OpenSSL's clean-up, when this arms it, runs before that handler, and
  // the SDK's threads go on for 300 ms after it.
  if (!initialiseOwnTls(ownTls)) {
    say("host: its own TLS did not initialise");
    return 1;
  }

  VernaloHost::setSandboxRoot(folder.string());
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();

  std::promise<SdkStartState> started;
  VernaloHost::onMainThread([&started, &baseUrl] {
    Vernalo::shared().start(
        SdkConfiguration("leaving-key", baseUrl, std::nullopt, std::nullopt, LogLevel::error),
        std::nullopt, [&started](SdkStartState state) { started.set_value(state); });
  });
  auto outcome = started.get_future();
  if (outcome.wait_for(kWait) != std::future_status::ready ||
      outcome.get() != SdkStartState::success) {
    say("host: the start failed");
    std::_Exit(1);
  }
  std::atexit(exitBegins);
  // Crash reporting on now (the answer's settings switch it on too; a second ask changes nothing).
  Vernalo::shared().startCrashReporting();
  std::promise<void> shown;
  VernaloHost::onMainThread([&shown] {
    // The host keeps its window for its whole life.
    auto* window = new std::shared_ptr<platform::Window>(platform::Window::make());
    auto screen = platform::ViewController::make();
    screen->view()->addSubview(platform::Label::make({{20, 80}, {280, 40}}, "Leaving soon"));
    (*window)->setRootViewController(screen);
    (*window)->makeKeyAndVisible();
    shown.set_value();
  });
  shown.get_future().wait();
  say("host: started, window shown");

  if (mode == "fork") return forkDuringTheBurst(folder);
  if (mode == "deliver") return deliverAndStop(folder);
  if (mode == "crash") {
    std::this_thread::sleep_for(delay);
    ::raise(SIGSEGV);
    return 1;
  }

  // Names of their own per app folder and run, so that what a run acknowledged can be found.
  std::string prefix = "leave_" + folder.filename().string() + "_" + std::to_string(delay.count());
  std::replace(prefix.begin(), prefix.end(), '-', '_');
  if (mode == "upload-stop") uploadAndEndAtStop(prefix, delay);
  logBurst(prefix, 0, kBurst);
  if (!ownTls.empty() && !digestOwnText()) {
    say("host: its own digest failed");
    return 1;
  }
  // OpenSSL's own clean-up at once: the SDK's threads make the burst's identifiers and upload it
  // after it.
  if (mode == "cleanup") OPENSSL_cleanup();
  std::this_thread::sleep_for(delay);
  if (mode == "return" || mode == "slow-exit" || mode == "cleanup") return 0;
  if (mode == "stop-cleanup") {
    const bool stopped = stopAndEnd();
    OPENSSL_cleanup();
    return stopped ? 0 : 1;
  }
  if (mode == "worker-exit") {
    std::thread([] { std::exit(0); }).detach();
    for (;;) ::pause();
  }
  if (mode == "at-stop") {
    return stopAndEnd() ? 0 : 1;
  }
  say("host: unknown mode");
  return 2;
}
