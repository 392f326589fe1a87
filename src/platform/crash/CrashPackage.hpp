#pragma once
// The crash-reporting package: crash monitors that run inside the host's process and a store of the
// reports they write, one JSON file per crash.
//
// Monitors (Linux forms): the fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP,
// caught on an alternate signal stack (so a stack overflow is caught too, on every thread that has
// one: see prepareCurrentThread()), and the C++ terminate handler. SIGTERM is never monitored. One
// crash gives one report, written with async-signal-safe calls only:
// - a caught signal writes the report, then the disposition in force before the package is put
//   back and the signal raised again, so a host's own handler set before runs after ours and the
//   process ends by the signal as it would have without the package. A signal the host ignores
//   stays ignored when it is sent (kill, raise); a fault still ends the process, with a report.
// - an uncaught exception writes the report with the exception's type and what() from the
//   terminate handler, then hands over to the terminate handler in force before: the runtime's
//   default one prints "terminate called after throwing an instance of …" and aborts; a host's
//   own runs after the runtime's line is written to stderr for it.
//
// The raw report (RawCrashReport) holds every thread of the process (ThreadSnapshot): kernel
// name, the label of the dispatch queue it serves, and frames as module + offset; each module with
// the GNU build-id read from its loaded notes at install. The next install in a later process
// finishes each raw report into the form the store hands out, naming a frame only where the module
// on disk still has the recorded build-id (CrashReportStore).
//
// The package is installed at most once per process; its store is absent until then. Kernel
// exceptions, zombies and foreign exceptions have no Linux monitor.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/crash/CrashReportStore.hpp"

namespace vernalo::platform {

// The settings of one install. The switches the Linux package has no monitor for are kept as they
// are given, so a caller can state its whole configuration.
struct CrashPackageConfiguration {
  bool monitorSignals = true;
  bool monitorTerminate = true;  // uncaught C++ exceptions
  bool monitorSigterm = false;   // never honoured: SIGTERM is how hosts are asked to quit
  bool appendConsoleLog = false;
  bool printPreviousLog = false;
  bool searchQueueNames = true;
  bool introspectMemory = false;
  bool demangle = true;
  int maxReportCount = 20;
  // Caches/"crash-reports"/<bundle name> (CrashReportStore::installDirectory).
  std::filesystem::path installDirectory;
  std::string bundleName;
};

// What the crash reporter uses of the package. The process's real package is shared(); tests of
// the reporter's state rules put a counting stand-in in its place.
class CrashPackage {
 public:
  using UserInfo = std::map<std::string, std::string>;

  virtual ~CrashPackage() = default;

  // Installs the monitors and opens the store, finishing the raw reports earlier processes left.
  // Once per process: a second successful install is refused. On failure nothing stays installed
  // and the store stays absent. Any thread.
  virtual std::expected<void, std::string> install(
      const CrashPackageConfiguration& configuration) = 0;
  // Puts the monitors back in place after disableAllMonitors(); answers whether any monitor is
  // active afterwards (false when not installed). Any thread.
  virtual bool activateAllMonitors() = 0;
  // Restores the dispositions that were in force before the monitors; the store stays open.
  virtual void disableAllMonitors() = 0;
  // Replaces the user information every later report carries in its "user" object. Accepted at
  // any time, also before the install. Any thread.
  virtual void setUserInfo(const UserInfo& userInfo) = 0;
  // The store, null until the package was installed in this process. Any thread.
  virtual std::shared_ptr<CrashReportStore> store() = 0;

  // The process's package. Never destroyed.
  static CrashPackage& shared();

  // Gives the calling thread an alternate signal stack, so that a crash on it, a stack overflow
  // too, is reported: a handler cannot run on a stack that overflowed. The install prepares the
  // installing thread and, through the dispatch layer's thread preparation, every dispatch thread;
  // a host prepares its own long-lived threads with it, first thing. Idempotent and cheap after
  // the first call on a thread; works before the install as well. Calling thread only.
  static void prepareCurrentThread();
};

}  // namespace vernalo::platform
