#pragma once
// The crash-reporting package: crash monitors that run inside the host's process and a store of the
// reports they write, one JSON file per crash.
//
// Monitors (Linux forms): the fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP,
// caught on an alternate signal stack (so a stack overflow is caught too), and the C++ terminate
// handler, which keeps the uncaught exception's type and what() and aborts, so one crash gives one
// report. SIGTERM is never monitored. A caught signal writes a report with async-signal-safe calls
// only, then the previous disposition is restored and the signal raised again, so the process dies
// by it as it would have without the package.
//
// The handler writes a raw report: the crashed thread's frames as module plus offset, the crash
// time, the signal, the exception kept by the terminate handler and the user information set last.
// The next install in a later process finishes each raw report into the form the store hands out
// (symbols by dladdr, demangled), see CrashReportStore.
//
// The package is installed at most once per process; its store is absent until then. Other
// threads' stacks, kernel exceptions, zombies and foreign exceptions have no Linux monitor.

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
};

}  // namespace vernalo::platform
