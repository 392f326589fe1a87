#include "platform/dispatch/MainLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

// Guards against a hang: a lost stop or a start that never returns fails the test instead.
constexpr auto kHangGuard = 30s;

// Runs `fn` on a thread of its own that is never waited for, so a call that hangs fails the test
// through the future instead of hanging the run.
template <class F>
std::future<void> onOwnThread(F fn) {
  std::packaged_task<void()> task(std::move(fn));
  auto future = task.get_future();
  std::thread(std::move(task)).detach();
  return future;
}

// Ends the process-wide loop other suites of this binary may have started.
void stopAnyLoop() {
  if (MainLoop::isRunning()) MainLoop::stop();
  ASSERT_FALSE(MainLoop::isRunning());
}

TEST(MainLoopTest, RunsOnTheCallingThreadUntilStoppedAndKeepsLaterWork) {
  stopAnyLoop();
  std::promise<std::thread::id> ranOn;
  DispatchQueue::main().async([&] {
    ranOn.set_value(std::this_thread::get_id());
    EXPECT_TRUE(MainLoop::isMainThread());
    MainLoop::stop();
  });
  std::thread host([] { MainLoop::run(); });
  auto hostId = host.get_id();
  host.join();
  EXPECT_EQ(ranOn.get_future().get(), hostId);
  EXPECT_FALSE(MainLoop::isRunning());

  // Work queued while no loop runs waits for the next one, silently: a host that stopped its loop
  // to exit has made no mistake (a warning is only for a host that never ran one).
  auto capture = std::make_shared<CaptureSink>();
  auto previous = SystemLog::setSink(capture);
  std::promise<bool> later;
  DispatchQueue::main().async([&] { later.set_value(MainLoop::isMainThread()); });
  SystemLog::setSink(previous);
  EXPECT_EQ(capture->lines(), std::vector<std::string>{});
  MainLoop::startThread();
  auto future = later.get_future();
  ASSERT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_FALSE(MainLoop::isMainThread());
}

TEST(MainLoopTest, AStopBeforeRunIsKeptForTheNextRun) {
  stopAnyLoop();
  std::promise<void> served;
  DispatchQueue::main().async([&] { served.set_value(); });
  MainLoop::stop();
  // The host's loop starts after the stop: it returns at once, and the queued block waits.
  auto host = onOwnThread([] { MainLoop::run(); });
  ASSERT_EQ(host.wait_for(kHangGuard), std::future_status::ready);
  auto future = served.get_future();
  EXPECT_EQ(future.wait_for(0s), std::future_status::timeout);
  // The stop was taken: the next loop serves.
  MainLoop::startThread();
  EXPECT_TRUE(MainLoop::isRunning());
  EXPECT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
}

TEST(MainLoopTest, AStopRacingAStartIsNeverLost) {
  stopAnyLoop();
  for (int round = 0; round < 200; ++round) {
    auto starter = onOwnThread([] { MainLoop::startThread(); });
    auto stopper = onOwnThread([] { MainLoop::stop(); });
    ASSERT_EQ(starter.wait_for(kHangGuard), std::future_status::ready) << "round " << round;
    ASSERT_EQ(stopper.wait_for(kHangGuard), std::future_status::ready) << "round " << round;
    // Whichever came first, no loop is left: the stop ended it, or the loop took the stop and
    // never served.
    ASSERT_FALSE(MainLoop::isRunning()) << "round " << round;
  }
  // No stop is left over either: the next start serves.
  MainLoop::startThread();
  std::promise<bool> served;
  DispatchQueue::main().async([&] { served.set_value(MainLoop::isMainThread()); });
  auto future = served.get_future();
  ASSERT_EQ(future.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

}  // namespace
}  // namespace vernalo::platform
