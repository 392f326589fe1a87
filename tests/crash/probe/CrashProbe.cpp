// A small host of the crash reporter that crashes for real, for the crash suite.
//
//   vernalo_crash_probe <mode> <app root> <collector base URL> <session id>
//
// Every mode makes <app root> the sandbox, names the bundle "CrashProbe", adopts the lane of the
// collector with the app key "probe-key", stores settings that enable crash reporting and starts
// the crash reporter. Then:
//   null-write, abort, uncaught, stack-overflow   store <session id> and crash that way
//   send      send the current lane's stored reports; exit 0 once the pass is over (3: no end)
//   sigterm   with a host SIGTERM handler in place: start, stop, start; exit 0 when the handler
//             is still in force after each step (4 otherwise)
// Exit 2: bad arguments. The probe leaves with _Exit: the SDK's threads are still running.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include "api/SdkSettings.hpp"
#include "core/storage/KeychainWrapper.hpp"
#include "core/storage/Storage.hpp"
#include "crash/CrashReporter.hpp"
#include "events/lanes/VernaloLaneRegistry.hpp"
#include "events/upload/UploadClientHooks.hpp"
#include "events/upload/VernaloLaneChannel.hpp"
#include "pipeline/VernaloSessionGate.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Sandbox.hpp"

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
}

namespace {

volatile std::sig_atomic_t hostSigterm = 0;
void hostSigtermHandler(int) { hostSigterm = 1; }

bool sigtermIsHosts() {
  struct sigaction current {};
  sigaction(SIGTERM, nullptr, &current);
  return current.sa_handler == &hostSigtermHandler;
}

VernaloLane setUp(const std::string& root, const std::string& baseUrl) {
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
  VernaloLaneRegistry::shared().adopt(lane, std::nullopt);
  KeychainWrapper::shared().set("qx.vernalo.apiAccessToken", "probe-token");
  CrashReporter::installSeams();
  return lane;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string mode = argv[1];
  const VernaloLane lane = setUp(argv[2], argv[3]);
  CrashReporter& reporter = CrashReporter::shared();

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

  reporter.start();
  if (mode == "send") {
    VernaloSessionGate::shared().settle(true, false);
    std::promise<void> done;
    reporter.sendStoredReports(lane, std::nullopt, [&done] { done.set_value(); });
    const bool ended =
        done.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Threads of the SDK are still about: leave without running static destructors under them.
    std::_Exit(ended ? 0 : 3);
  }

  // A session id written after the start reaches the crash context through Storage's hook.
  Storage::setSessionId(std::string(argv[4]));
  reporter.storage().setCustomValue("before the crash", "stage");
  reporter.storage().log("about to crash");
  if (mode == "null-write") probeCrashByNullWrite();
  if (mode == "abort") probeCrashByAbort();
  if (mode == "uncaught") probeCrashByUncaughtException();
  if (mode == "stack-overflow") return probeCrashByStackOverflow(0);
  return 2;
}
