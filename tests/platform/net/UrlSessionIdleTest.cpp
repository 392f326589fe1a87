#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/net/UrlSession.hpp"
#include "support/common/TestCollector.hpp"

// What a URL session costs a process while it has nothing to send: its threads wake only for work.
// Idleness itself is what is measured, so this waits in real time, once, over a few seconds.

namespace vernalo::platform {
namespace {

using test::ScriptedAnswer;
using test::TestCollector;
using namespace std::chrono_literals;

struct ThreadSample {
  std::string name;
  long switches = 0;  // voluntary and involuntary context switches so far
};

std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process's threads now, by id: name and context switches (a thread that ends while it is read
// is left out).
std::map<long, ThreadSample> sampleThreads() {
  std::map<long, ThreadSample> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream status(entry.path() / "status");
    if (!status) continue;
    ThreadSample sample;
    sample.name = firstLine(entry.path() / "comm");
    bool read = false;
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      long count = 0;
      fields >> key >> count;
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        sample.switches += count;
        read = true;
      }
    }
    if (read) threads.emplace(std::stol(entry.path().filename().string()), std::move(sample));
  }
  return threads;
}

// ThreadSanitizer's runtime starts a helper thread of its own (it keeps the process's name) that
// wakes several times a second: not the session's.
bool sanitizerRuntimeThread(const ThreadSample& thread) {
#if defined(__SANITIZE_THREAD__)
  static const std::string processName = firstLine("/proc/self/comm");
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
    EXPECT_LE(last.switches - first->second.switches, 1)
        << "thread " << last.name << " (" << tid << ") woke while idle";
  }
  EXPECT_GE(measured, 2);  // each session's network thread
}

}  // namespace
}  // namespace vernalo::platform
