#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "platform/net/UrlSession.hpp"
#include "support/common/TestCollector.hpp"
#include "support/common/ThreadSwitches.hpp"

// What a URL session costs a process while it has nothing to send: its threads wake only for work.
// Idleness itself is what is measured, so this waits in real time, once, over a few seconds.

namespace vernalo::platform {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using namespace std::chrono_literals;

using vernalo::testing::firstLineOf;
using ThreadSample = vernalo::testing::ThreadSwitches;

// The process's threads now, by id: name and context switches.
std::map<long, ThreadSample> sampleThreads() { return vernalo::testing::sampleThreadSwitches(); }

// ThreadSanitizer's runtime starts a helper thread of its own (it keeps the process's name) that
// wakes several times a second: not the session's.
bool sanitizerRuntimeThread(const ThreadSample& thread) {
#if defined(__SANITIZE_THREAD__)
  static const std::string processName = firstLineOf("/proc/self/comm");
  return thread.name == processName;
#else
  (void)thread;
  return false;
#endif
}

TEST(UrlSessionIdleTest, SessionsWithNothingToSendLeaveTheirThreadsAsleep) {
  // Threads already running (the test runner's, earlier tests') are not the sessions' own.
  const auto before = sampleThreads();

  // One session that never sent anything, one whose network is open with a connection cached.
  auto fresh = UrlSession::make();
  auto used = UrlSession::make();
  {
    TestCollector collector;
    collector.answer("/idle", ScriptedAnswer::reply(200, "ok"));
    std::promise<bool> answered;
    used->send(UrlRequest(*Url::parse(collector.url("/idle"))),
               [&answered](DataTaskOutcome outcome) { answered.set_value(outcome.has_value()); });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(future.get());
    // Both sessions' threads have run a block of their own.
    for (const auto& session : {fresh, used}) {
      std::promise<void> ran;
      session->delegateQueue()->async([&ran] { ran.set_value(); });
      ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
    }
  }  // the collector and its threads are gone before the measure

  std::this_thread::sleep_for(200ms);  // the loops settle into their wait
  const auto start = sampleThreads();
  std::this_thread::sleep_for(10s);
  const auto end = sampleThreads();

  const long self = static_cast<long>(::syscall(SYS_gettid));
  int measured = 0;
  for (const auto& [tid, last] : end) {
    auto first = start.find(tid);
    if (tid == self || before.contains(tid) || first == start.end()) continue;
    if (sanitizerRuntimeThread(last)) continue;
    ++measured;
    // At most one wake-up a minute: none, or one that happened to fall in these ten seconds.
    EXPECT_LE(last.total() - first->second.total(), 1)
        << "thread " << last.name << " (" << tid << ") woke while idle";
  }
  EXPECT_GE(measured, 2);  // each session's network thread
}

}  // namespace
}  // namespace vernalo::platform
