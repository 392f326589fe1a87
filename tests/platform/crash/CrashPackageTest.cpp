#include "platform/crash/CrashPackage.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "platform/crash/ThreadSnapshot.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

bool hasLargeAltStack() {
  stack_t stack{};
  return sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) == 0 &&
         stack.ss_size >= 256 * 1024;
}

void (*segvHandler())(int, siginfo_t*, void*) {
  struct sigaction current {};
  sigaction(SIGSEGV, nullptr, &current);
  return current.sa_sigaction;
}

bool handlesSignal(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction != nullptr;
}

// The package's install is once per process: run in a process of its own.
void installChild() {
  vernalo::testing::TestSandbox sandbox;
  auto before = segvHandler();
  CrashPackageConfiguration configuration;
  configuration.bundleName = "App";
  configuration.installDirectory = CrashReportStore::installDirectory(Sandbox::caches(), "App");
  CrashPackage& package = CrashPackage::shared();
  bool ok = !package.store() && package.install(configuration).has_value() && package.store() &&
            !package.install(configuration).has_value();
  ok = ok && hasLargeAltStack() && segvHandler() != before;
  // A dispatch thread, also one started before the install, gets its own stack before its block.
  auto queue = DispatchQueue::create("crash.package.test", QueueKind::serial, Qos::utility);
  std::promise<bool> onWorker;
  queue->async([&onWorker] { onWorker.set_value(hasLargeAltStack()); });
  ok = ok && onWorker.get_future().get();
  // The signal other threads answer a crash by is reserved at install, and stays while the
  // monitors are off: a disposition never changes under a capture that may be running.
  const int answering = ThreadSnapshot::answeringSignal();
  ok = ok && answering >= SIGRTMIN && answering <= SIGRTMAX && handlesSignal(answering);
  package.disableAllMonitors();
  ok = ok && segvHandler() == before && handlesSignal(answering);
  ok = ok && package.activateAllMonitors() && segvHandler() != before;
  package.disableAllMonitors();
  std::exit(ok ? 0 : 1);
}

TEST(CrashPackageTest, InstallsOnceWithAlternateStacksAndRestoresDispositions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(installChild(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vernalo::platform
