/*
 * Checks when crash capture is switched on and off, which context it attaches to later crashes,
 * and two text helpers for the tracer check and symbol lines. The fixture's package counts
 * installs, disables and activations, so the tests can tell a first install from a later
 * reactivation. Capture depends on the stored settings and on no debugger being attached, and a
 * start that finds either against it leaves the reporter off.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/storage/SessionIdWrites.hpp"
#include "monitors/crash/CrashTestSupport.hpp"

namespace vernalo {
namespace {

using testing::CrashTest;

class CrashCaptureTest : public CrashTest {};

TEST_F(CrashCaptureTest, StartInstallsOnceStopAndStartReactivateOnce) {
  reporter->start();
  reporter->start();
  EXPECT_EQ(package.installs, 1);
  EXPECT_TRUE(reporter->isEnabled());
  EXPECT_EQ(log.count("Crash reporter is already enabled"), 1);
  EXPECT_EQ(log.count("Crash Reporting - started"), 1);
  const auto configuration = package.configuration();
  EXPECT_EQ(configuration.maxReportCount, 20);
  EXPECT_FALSE(configuration.monitorSigterm);
  EXPECT_TRUE(configuration.demangle);
  EXPECT_EQ(configuration.installDirectory,
            platform::Sandbox::caches() / "crash-reports" / "Unknown");

  // The second stop only logs. The start after it activates the monitors already installed, so
  // installs stays at 1.
  reporter->stop();
  reporter->stop();
  reporter->start();
  EXPECT_EQ(package.installs, 1);
  EXPECT_EQ(package.disables, 1);
  EXPECT_EQ(package.activations, 1);
  EXPECT_EQ(log.count("Crash reporter is already disabled"), 1);
  EXPECT_EQ(log.count("Crash Reporting - monitors switched back on"), 1);
}

// One of the eight calls installs and the other seven find the reporter enabled, 1 + 7 = 8.
// Checking and installing must therefore act as one step, or two threads could both install.
TEST_F(CrashCaptureTest, ConcurrentStartsInstallOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { reporter->start(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(package.installs, 1);
  EXPECT_EQ(log.count("Crash reporter is already enabled"), 7);
}

TEST_F(CrashCaptureTest, AFailedInstallIsRetriedByTheNextStart) {
  package.failingInstalls = 1;
  reporter->start();
  EXPECT_EQ(log.count("Crash Reporting - Error: no room for the monitors"), 1);
  EXPECT_FALSE(reporter->isEnabled());
  EXPECT_FALSE(package.store());
  reporter->start();
  // The package counts attempts, so the failed install and the successful one make 2.
  EXPECT_EQ(package.installs, 2);
  EXPECT_TRUE(reporter->isEnabled());
  EXPECT_TRUE(package.store());
}

TEST_F(CrashCaptureTest, ADebuggerKeepsCaptureOffAndEmptiesAnOpenStore) {
  // Never installed: nothing to delete, nothing installed.
  debugger = true;
  reporter->start();
  EXPECT_EQ(package.installs, 0);
  EXPECT_EQ(log.count("Crash reporter can not start while debugger is attached"), 1);

  debugger = false;
  // With the debugger gone, a report is written so that the store is open and holds something to
  // delete.
  writeReport(1, "2024-03-01T10:00:00.250Z", userOf(lane(), "S"));
  reporter->stop();
  debugger = true;
  // This start leaves the reporter off and also deletes the stored report.
  reporter->start();
  EXPECT_FALSE(reporter->isEnabled());
  EXPECT_TRUE(package.store()->reportIDs().empty());
}

TEST_F(CrashCaptureTest, SettingsThatDisableCrashReportingDoNothing) {
  enableCrashReporting(false);
  reporter->start();
  // Missing settings count as disabled, just like an explicit false.
  Storage::remove(StorageKey::lastKnownSdkSettings);
  reporter->start();
  EXPECT_EQ(package.installs, 0);
  EXPECT_FALSE(reporter->isEnabled());
  // Capture that is switched off by settings stays silent: neither start may log a line containing
  // "Crash".
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.find("Crash"), std::string::npos) << line;
}

TEST_F(CrashCaptureTest, TheCrashContextFollowsSessionIdWritesAndTheLane) {
  // The second listener refreshes the crash context, so a session id write alone is enough to
  // update the package's user info.
  const SessionIdWrites writes(
      SessionIdWrites::Listeners{{}, [this] { reporter->noteCrashContext(); }});
  writes.write(std::string("S-1"));
  EXPECT_EQ(package.userInfo(), (platform::CrashPackage::UserInfo{{"vernaloSessionId", "S-1"},
                                                                  {"vernaloLane", lane().id()}}));
  // Removing the key directly bypasses the listeners, so the context is refreshed by hand. The
  // session entry then stays, with an empty value.
  Storage::remove(StorageKey::sessionId);
  reporter->noteCrashContext();
  EXPECT_EQ(package.userInfo().at("vernaloSessionId"), "");
}

TEST(CrashDebuggerTest, TheTracerPidLineDecides) {
  struct Row {
    const char* status;
    bool attached;
  };
  // Only a number other than 0 means attached, with or without a line end after it. A missing
  // line, an empty value or a word means not attached.
  const Row rows[] = {
      {"Name:\tapp\nTracerPid:\t0\nUid:\t0\n", false},
      {"Name:\tapp\nTracerPid:\t4242\nUid:\t0\n", true},
      {"TracerPid:\t17", true},
      {"Name:\tapp\n", false},
      {"TracerPid:\tnone\n", false},
      {"TracerPid:\t\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(CrashReporter::tracerAttached(row.status), row.attached);
  }
  // This asks about the test process itself, so the test fails when run under a debugger.
  EXPECT_FALSE(CrashReporter::isDebuggerAttached()) << "the suite runs without a tracer";
}

TEST(CrashSymbolLineTest, TheImageNameIsTheSecondComponent) {
  EXPECT_EQ(CrashReporter::imageNameOfSymbolLine("0 test_crash 0x0000000000401000 main + 12"),
            "test_crash");
  // A run of spaces separates like a single one. A line with fewer than two components gives
  // "Unknown".
  EXPECT_EQ(CrashReporter::imageNameOfSymbolLine("3   libc.so.6   0x1 f + 2"), "libc.so.6");
  EXPECT_EQ(CrashReporter::imageNameOfSymbolLine("single"), "Unknown");
  EXPECT_EQ(CrashReporter::imageNameOfSymbolLine(""), "Unknown");
}

}  // namespace
}  // namespace vernalo
