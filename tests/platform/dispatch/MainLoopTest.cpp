#include "platform/dispatch/MainLoop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

TEST(MainLoopTest, RunsOnTheCallingThreadUntilStoppedAndKeepsLaterWork) {
  MainLoop::stop();  // the process-wide loop other tests started, if any
  ASSERT_FALSE(MainLoop::isRunning());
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

  // Work queued while no loop runs waits for the next one.
  std::promise<bool> later;
  DispatchQueue::main().async([&] { later.set_value(MainLoop::isMainThread()); });
  MainLoop::startThread();
  auto future = later.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(future.get());
  EXPECT_FALSE(MainLoop::isMainThread());
}

}  // namespace
}  // namespace vernalo::platform
