// The exit gate of a library whose exit clean-up can meet the SDK's threads: the clean-up (an exit
// handler set before the gate, as a library's own is) never runs while a thread is in a call under
// a pass, and no pass is given after it; libcrypto's gate closed leaves the SDK's random bytes and
// digests working without libcrypto. Each case runs in a process of its own (an exit is the case).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "platform/foundation/CryptoLibrary.hpp"
#include "platform/foundation/ExitGate.hpp"
#include "platform/foundation/Sha256.hpp"
#include "platform/foundation/Uuid.hpp"
#include "support/common/ChildProcess.hpp"

namespace vernalo::platform {
namespace {

constexpr int kThreads = 4;

// The library of the cases: threads call into it under passes; its clean-up "frees" it.
ExitGate* gate = nullptr;
std::atomic<bool> cleanedUp{false};
std::atomic<int> inCall{0};
std::atomic<long> calls{0};

// Waits (a bounded spin: no clock of the test's to drive) until `count` more calls were made.
bool awaitCalls(long count) {
  const long target = calls.load() + count;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (calls.load() < target) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::yield();
  }
  return true;
}

// The library's own exit clean-up: runs after the gate's closing.
void libraryCleanUp() {
  cleanedUp.store(true);
  if (inCall.load() != 0) std::_Exit(3);  // a call under way meets the clean-up
  if (gate->enter()) std::_Exit(4);       // a pass after the closing
}

void callWithoutEnd() {
  for (;;) {
    auto pass = gate->enter();
    if (!pass) {
      std::this_thread::yield();  // the exit closed the library: the caller's own way
      continue;
    }
    inCall.fetch_add(1);
    for (int i = 0; i < 1000; ++i) {
      if (cleanedUp.load()) std::_Exit(5);  // the call reads what the clean-up freed
    }
    inCall.fetch_sub(1);
    calls.fetch_add(1);
  }
}

void exitWhileThreadsCall(bool fromACall) {
  gate = new ExitGate(ExitGate::kNoBound);
  std::atexit(libraryCleanUp);
  gate->setAfterLibraryHandlers();
  for (int t = 0; t < kThreads; ++t) std::thread(callWithoutEnd).detach();
  if (!awaitCalls(10 * kThreads)) std::_Exit(2);
  if (fromACall) {
    // The exit begins on a thread in a call of its own: it does not wait for itself.
    auto pass = gate->enter();
    std::exit(pass ? 0 : 6);
  }
  std::exit(0);
}

TEST(ExitGateDeathTest, TheLibrarysCleanUpNeverMeetsACallUnderWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileThreadsCall(false), ::testing::ExitedWithCode(0), "");
}

TEST(ExitGateDeathTest, AnExitBegunInACallDoesNotWaitForItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWhileThreadsCall(true), ::testing::ExitedWithCode(0), "");
}

// A child forked while a parent thread holds a pass leaves at once: the pass is its parent's.
void forkWhileAPassIsHeld() {
  gate = new ExitGate(ExitGate::kNoBound);
  gate->setAfterLibraryHandlers();
  std::atomic<bool> held{false};
  std::thread([&held] {
    auto pass = gate->enter();
    held.store(true);
    for (;;) ::pause();
  }).detach();
  while (!held.load()) std::this_thread::yield();
  const pid_t child = ::fork();
  if (child == 0) std::exit(0);
  if (child < 0) std::_Exit(4);
  std::_Exit(testing::awaitForkedChild(child, std::chrono::seconds(20)) == 0 ? 0 : 5);
}

TEST(ExitGateDeathTest, AChildForkedWhileAPassIsHeldLeavesAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator is not always made whole at a fork: a child of threads that allocate
  // may hang on the allocator's own lock. The build without sanitizers runs this.
  GTEST_SKIP() << "forked children of allocating threads may hang in a sanitizer's allocator";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(forkWhileAPassIsHeld(), ::testing::ExitedWithCode(0), "");
}

// With libcrypto's gate closed (as at exit), identifiers still come, unique, from the kernel, and
// digests are still right; libcrypto itself is refused.
void useCryptoAfterItsGateClosed() {
  if (!detail::loadCryptoLibrary()) std::_Exit(1);  // libcrypto loaded, its gate set
  detail::cryptoExitGate().close();
  const auto refused = detail::useCryptoLibrary();
  if (refused || refused.error() != "the process is exiting") std::_Exit(2);
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(Uuid::randomString());
  if (seen.size() != 100) std::_Exit(3);
  if (Sha256::hexDigest("abc") !=
      "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") {
    std::_Exit(4);
  }
  std::_Exit(0);
}

TEST(ExitGateDeathTest, RandomBytesAndDigestsGoOnWithoutLibcryptoOnceItsGateClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(useCryptoAfterItsGateClosed(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vernalo::platform
