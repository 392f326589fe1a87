/*
 * Tests the named queues and the small locked value types. Work is handed to the main, utility or
 * initialization queue and reports from inside its callback which thread or queue it ran on and in
 * what order. The value types are checked first on one thread and then with several writers at
 * once.
 */
#include "core/threading/Threading.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/threading/AtomicBool.hpp"
#include "core/threading/AtomicInteger.hpp"
#include "core/threading/AtomicValue.hpp"
#include "platform/dispatch/MainLoop.hpp"

namespace vernalo {
namespace {

using namespace std::chrono_literals;
using platform::DispatchQueue;

// Turns a main queue that never runs its work into a test failure instead of an endless wait.
constexpr auto kDeadlockGuard = 30s;

class ThreadingTest : public ::testing::Test {
 protected:
  // Runs the main loop on a thread of its own. The test thread blocks while it waits for results,
  // so it could not run main queue work itself.
  static void SetUpTestSuite() { platform::MainLoop::startThread(); }
};

TEST_F(ThreadingTest, QueuesHaveTheirLabelsAndKinds) {
  EXPECT_EQ(Threading::initQueue().label(), "qx.vernalo.queue.initialization");
  EXPECT_EQ(Threading::initQueue().kind(), platform::QueueKind::serial);
  EXPECT_EQ(Threading::initQueue().qos(), platform::Qos::utility);
  EXPECT_EQ(Threading::backgroundQueue().label(), "qx.vernalo.queue.background");
  EXPECT_EQ(Threading::backgroundQueue().kind(), platform::QueueKind::concurrent);
  EXPECT_EQ(&Threading::initQueue(), &Threading::initQueue());
}

TEST_F(ThreadingTest, QueueInMainQueueRunsAfterTheCurrentMainWorkEvenOnMain) {
  std::promise<std::vector<int>> done;
  DispatchQueue::main().async([&] {
    // Shared because the inner callback runs after the outer one has returned and its locals are
    // gone.
    auto order = std::make_shared<std::vector<int>>();
    Threading::queueInMainQueue([&, order] {
      order->push_back(platform::MainLoop::isMainThread() ? 2 : -1);
      done.set_value(*order);
    });
    // Comes after the queueing call on purpose. If that call ran its callback at once, 2 would be
    // recorded first and the result would be {2} instead of {1, 2}.
    order->push_back(1);
  });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(kDeadlockGuard), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<int>{1, 2}));
}

TEST_F(ThreadingTest, QueueInUtilityQueueRunsOnTheUtilityPool) {
  std::promise<std::string> label;
  Threading::queueInUtilityQueue([&] { label.set_value(DispatchQueue::currentLabel()); });
  EXPECT_EQ(label.get_future().get(), DispatchQueue::global(platform::Qos::utility).label());
}

TEST_F(ThreadingTest, QueueInInitQueueRunsOneCallbackAtATimeAndWaitsForIt) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        // A plain bool is enough because queueInInitQueue returns only after its callback has
        // finished. If it returned earlier, ran would still be false.
        bool ran = false;
        Threading::queueInInitQueue([&] {
          // fetch_add returns the count before the addition, so anything but 0 means another
          // callback is still inside. Four callers with 25 rounds each make 100 chances for an
          // overlap.
          if (inside.fetch_add(1) != 0) overlapped = true;
          ran = Threading::initQueue().isCurrent();
          inside.fetch_sub(1);
        });
        if (!ran) overlapped = true;  // returned before its callback ran on initQueue
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_FALSE(overlapped);
}

#ifndef NDEBUG
TEST_F(ThreadingTest, QueueInInitQueueFromTheInitQueueIsRefusedLoudly) {
  // The main loop thread is already running, and the threadsafe style starts the test program
  // afresh for the death check instead of going on from a fork of a process with several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Threading::queueInInitQueue([] { Threading::queueInInitQueue([] {}); }),
               "qx.vernalo.queue.initialization.*would wait for itself");
}
#endif

TEST(LockedValuesTest, ReadsReturnTheLastWrite) {
  AtomicBool flag;
  EXPECT_FALSE(flag.value());
  flag.setValue(true);
  EXPECT_TRUE(flag.value());

  AtomicInteger number(-3);
  EXPECT_EQ(number.value(), -3);
  // 1LL << 40 does not fit in 32 bits, so a narrower type inside would lose it.
  number.setValue(1LL << 40);
  EXPECT_EQ(number.value(), 1LL << 40);

  AtomicValue<std::string> text("disabled");
  EXPECT_EQ(text.value(), "disabled");
  text.setValue("enabled");
  EXPECT_EQ(text.value(), "enabled");
}

TEST(LockedValuesTest, ConcurrentWritersLeaveOneWrittenValue) {
  AtomicValue<std::vector<int>> value(std::vector<int>{});
  AtomicInteger number;
  std::vector<std::thread> writers;
  for (int w = 1; w <= 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) {
        // Each writer stores 16 copies of its own number. A vector with mixed numbers at the end,
        // or one of another size on the way, would mean a read or write was not whole.
        value.setValue(std::vector<int>(16, w));
        number.setValue(w);
        EXPECT_EQ(value.value().size(), 16U);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  auto last = value.value();
  EXPECT_TRUE(std::all_of(last.begin(), last.end(), [&](int v) { return v == last.front(); }));
  EXPECT_GE(number.value(), 1);
  EXPECT_LE(number.value(), 4);
}

}  // namespace
}  // namespace vernalo
