#include "platform/dispatch/DispatchQueue.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchGroup.hpp"
#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/MainLoop.hpp"
#include "platform/dispatch/QueuePool.hpp"
#include "support/common/Eventually.hpp"
#include "support/common/ManualClockFixture.hpp"

namespace vernalo::platform {
namespace {

using namespace std::chrono_literals;

// Guards tests against hanging on a deadlock: a real deadlock fails the test instead of the run.
constexpr auto kDeadlockGuard = 30s;

class DispatchQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { MainLoop::startThread(); }
};

// The kernel's id of the calling thread, and whether a thread of this process with that id lives.
pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }
bool threadLives(pid_t id) {
  return std::filesystem::exists("/proc/self/task/" + std::to_string(id));
}

TEST_F(DispatchQueueTest, SerialQueueRunsBlocksInOrderOneAtATime) {
  auto queue = DispatchQueue::create("test.serial");
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 500; ++i) {
    queue->async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  testing::drain(*queue);
  ASSERT_EQ(order.size(), 500U);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST_F(DispatchQueueTest, SyncReturnsValuesAndRethrows) {
  auto queue = DispatchQueue::create("test.values");
  EXPECT_EQ(queue->sync([] { return 42; }), 42);
  EXPECT_EQ(queue->sync([] { return DispatchQueue::currentLabel(); }), "test.values");
  EXPECT_THROW(queue->sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  // The queue still works after a block threw.
  EXPECT_TRUE(queue->sync([&] { return queue->isCurrent(); }));
  EXPECT_FALSE(queue->isCurrent());
}

TEST_F(DispatchQueueTest, ThrowingAsyncBlockDoesNotStopTheQueue) {
  auto queue = DispatchQueue::create("test.throwing");
  queue->async([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(queue->sync([] { return 7; }), 7);
}

TEST_F(DispatchQueueTest, BlockSyncsOntoAnotherQueueAndOntoMainWithoutDeadlock) {
  auto a = DispatchQueue::create("test.a");
  auto b = DispatchQueue::create("test.b");
  std::promise<std::vector<std::string>> seen;
  auto future = seen.get_future();
  a->async([&] {
    std::vector<std::string> labels;
    labels.push_back(b->sync([] { return DispatchQueue::currentLabel(); }));
    labels.push_back(DispatchQueue::main().sync([] {
      return MainLoop::isMainThread() ? std::string("main thread") : std::string("elsewhere");
    }));
    // Nested: A waits on B, B waits on main.
    labels.push_back(
        b->sync([] { return DispatchQueue::main().sync([] { return std::string("ok"); }); }));
    labels.push_back(DispatchQueue::currentLabel());
    seen.set_value(labels);
  });
  ASSERT_EQ(future.wait_for(kDeadlockGuard), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"test.b", "main thread", "ok", "test.a"}));
}

TEST_F(DispatchQueueTest, MainSyncRunsInlineOnTheMainThread) {
  std::promise<std::vector<int>> done;
  auto future = done.get_future();
  DispatchQueue::main().async([&] {
    std::vector<int> order;
    DispatchQueue::main().sync([&] { order.push_back(1); });
    order.push_back(2);
    done.set_value(order);
  });
  ASSERT_EQ(future.wait_for(kDeadlockGuard), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<int>{1, 2}));
}

TEST_F(DispatchQueueTest, ConcurrentQueueRunsBlocksSideBySideAndBarriersAlone) {
  auto queue = DispatchQueue::create("test.concurrent", QueueKind::concurrent);
  // Two blocks that each wait for the other only finish when they run at the same time.
  DispatchSemaphore first, second;
  std::atomic<int> finished{0};
  queue->async([&] {
    first.signal();
    second.wait();
    ++finished;
  });
  queue->async([&] {
    second.signal();
    first.wait();
    ++finished;
  });
  std::atomic<int> inside{0};
  std::atomic<bool> barrierShared{false};
  for (int i = 0; i < 20; ++i) {
    queue->async([&] {
      ++inside;
      std::this_thread::yield();
      --inside;
    });
  }
  queue->asyncBarrier([&] {
    if (inside.load() != 0 || finished.load() != 2) barrierShared = true;
  });
  queue->syncBarrier([] {});
  EXPECT_EQ(finished.load(), 2);
  EXPECT_FALSE(barrierShared);
}

TEST_F(DispatchQueueTest, ASyncBarrierOntoAnIdleConcurrentQueueRunsOnTheCallingThread) {
  // On a pool of its own, whose threads are the queue's alone.
  auto queue = detail::QueueCore::makeConcurrent("test.barrier.here", Qos::defaultQos, 60s);
  const pid_t caller = currentThreadId();
  // Idle: the block runs on the caller as the queue's own, and no thread of the queue starts.
  const auto [ranOn, wasCurrent] = queue->syncBarrier([&] {
    return std::pair{currentThreadId(), queue->isCurrent()};
  });
  EXPECT_EQ(ranOn, caller);
  EXPECT_TRUE(wasCurrent);
  EXPECT_EQ(detail::QueueCore::threadCounts(*queue).threads, 0);
  EXPECT_FALSE(queue->isCurrent()) << "the caller's frame is back as it was";

  // Blocks that arrive while it runs wait behind it, and start once it is done (a queue that
  // is busy is covered above: a sync barrier waits for what runs).
  std::atomic<bool> inside{false};
  std::atomic<int> overlapped{0};
  std::atomic<int> ran{0};
  queue->syncBarrier([&] {
    inside = true;
    for (int i = 0; i < 8; ++i) {
      queue->async([&] {
        if (inside.load()) ++overlapped;
        ++ran;
      });
    }
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    inside = false;
  });
  testing::drain(*queue);
  EXPECT_EQ(ran.load(), 8);
  EXPECT_EQ(overlapped.load(), 0);
}

TEST_F(DispatchQueueTest, ASyncOntoABusyConcurrentQueueRunsOnTheCallerOnceItMayStart) {
  // A sync waits for its turn and then runs on its caller: it takes no pool thread, so a pool whose
  // one thread holds the queue needs no second one for it. A barrier waits for what runs before it;
  // a plain block beside a running one starts at once.
  struct Row {
    const char* name;
    bool barrier;
    bool waitsForTheRunningBlock;
  };
  const Row rows[] = {{"a barrier", true, true}, {"a plain block", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pool = detail::QueuePool::make({1, 1, 60s});
    auto queue = detail::QueueCore::makeConcurrent("test.sync.turn", Qos::utility, pool);
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    queue->async([&] {
      running = true;
      opened.wait();  // a wait the pool does not know of: its one thread stays taken
      ended = true;
    });
    ASSERT_TRUE(testing::eventually([&] { return running.load(); }));
    auto caller = std::async(std::launch::async, [&] {
      const pid_t self = currentThreadId();
      auto body = [&] { return std::pair{currentThreadId() == self, ended.load()}; };
      return row.barrier ? queue->syncBarrier(body) : queue->sync(body);
    });
    // A plain block completes while the running one still waits: it ran beside it.
    if (row.waitsForTheRunningBlock) open.set_value();
    ASSERT_EQ(caller.wait_for(kDeadlockGuard), std::future_status::ready);
    const auto [onCaller, afterTheRunningBlock] = caller.get();
    EXPECT_TRUE(onCaller);
    EXPECT_EQ(afterTheRunningBlock, row.waitsForTheRunningBlock);
    if (!row.waitsForTheRunningBlock) open.set_value();
    testing::drain(*queue);
    EXPECT_EQ(pool->counts().peakThreads, 1);
  }
}

TEST_F(DispatchQueueTest, AStreamOfBarrierBlocksRunsOnOneThread) {
  // Barriers run one at a time: a thread started beside the one that runs them would only wait.
  // The stream is queued behind a held barrier, so the thread that ends each barrier always finds
  // the next one waiting (a stream that ran dry between two blocks could fairly start a new
  // thread).
  auto queue = DispatchQueue::create("test.barriers", QueueKind::concurrent);
  std::mutex mutex;
  std::set<pid_t> threads;
  DispatchSemaphore held;
  queue->asyncBarrier([&] {
    held.wait();
    std::lock_guard lock(mutex);
    threads.insert(currentThreadId());
  });
  for (int i = 0; i < 300; ++i) {
    queue->asyncBarrier([&] {
      volatile int spin = 0;
      for (int k = 0; k < 2000; ++k) spin = spin + k;
      std::lock_guard lock(mutex);
      threads.insert(currentThreadId());
    });
  }
  held.signal();
  testing::drain(*queue);
  std::lock_guard lock(mutex);
  EXPECT_EQ(threads.size(), 1U);
}

TEST_F(DispatchQueueTest, WaitingBlocksNeverStarveTheSharedPool) {
  // More waiting blocks than the pool is wide: only extra threads let the releasing block run.
  constexpr int kWaiters = 24;
  DispatchSemaphore gate;
  DispatchSemaphore finished;
  auto& pool = DispatchQueue::global(Qos::utility);
  for (int i = 0; i < kWaiters; ++i) {
    pool.async([&] {
      gate.wait();
      finished.signal();
    });
  }
  pool.async([&] {
    for (int i = 0; i < kWaiters; ++i) gate.signal();
  });
  auto waitAll = std::async(std::launch::async, [&] {
    for (int i = 0; i < kWaiters; ++i) finished.wait();
  });
  EXPECT_EQ(waitAll.wait_for(kDeadlockGuard), std::future_status::ready);
}

TEST_F(DispatchQueueTest, APoolOfWaitingBlocksStopsGrowingAtItsBound) {
  // Far more waiting blocks than one concurrent queue may run at once: the rest wait in the queue.
  constexpr int kMaxRunning = 32;
  constexpr int kWaiters = 300;
  auto pool = DispatchQueue::create("test.bounded", QueueKind::concurrent);
  DispatchSemaphore gate;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < kWaiters; ++i) {
    pool->async([&] {
      const int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      gate.wait();
      --running;
      ++done;
    });
  }
  ASSERT_TRUE(testing::eventually([&] { return running.load() == kMaxRunning; }));
  // Released from outside the pool, every block runs in the end, never more than kMaxRunning at
  // once.
  for (int i = 0; i < kWaiters; ++i) gate.signal();
  ASSERT_TRUE(testing::eventually([&] { return done.load() == kWaiters; }));
  EXPECT_EQ(peak.load(), kMaxRunning);
}

TEST_F(DispatchQueueTest, ConcurrentBlockMaySyncOntoItsOwnQueue) {
  auto queue = DispatchQueue::create("test.reentrant", QueueKind::concurrent);
  auto future = std::async(std::launch::async, [&] {
    return queue->sync([&] { return queue->sync([] { return 5; }); });
  });
  ASSERT_EQ(future.wait_for(kDeadlockGuard), std::future_status::ready);
  EXPECT_EQ(future.get(), 5);
}

TEST_F(DispatchQueueTest, CurrentQueueIsKnownInsideBlocksOnly) {
  auto queue = DispatchQueue::create("test.current", QueueKind::serial, Qos::utility);
  EXPECT_EQ(queue->label(), "test.current");
  EXPECT_EQ(queue->qos(), Qos::utility);
  EXPECT_EQ(DispatchQueue::current(), nullptr);
  EXPECT_EQ(DispatchQueue::currentLabel(), "");
  EXPECT_EQ(queue->sync([] { return DispatchQueue::current(); }), queue);
  EXPECT_TRUE(DispatchQueue::main().sync([] { return DispatchQueue::main().isCurrent(); }));
}

TEST_F(DispatchQueueTest, SerialQueueRunsWhatIsQueuedAfterItsLastReferenceGoes) {
  auto queue = DispatchQueue::create("test.orphan");
  DispatchSemaphore gate;
  std::promise<bool> ran;
  queue->async([&] { gate.wait(); });
  queue->async([&] { ran.set_value(true); });
  std::weak_ptr<DispatchQueue> weak = queue;
  queue.reset();
  EXPECT_TRUE(weak.expired());
  gate.signal();
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(kDeadlockGuard), std::future_status::ready);
  EXPECT_TRUE(future.get());
}

TEST_F(DispatchQueueTest, ShortLivedQueuesLeaveNoThreadsBehind) {
  std::mutex mutex;
  std::vector<pid_t> threads;
  auto note = [&] {
    std::lock_guard lock(mutex);
    threads.push_back(currentThreadId());
  };
  std::vector<pid_t> serialThreads;
  for (int i = 0; i < 50; ++i) {
    // Serial queues borrow the shared pool's threads: fifty queues, one after another, take a
    // thread that is free each time instead of starting their own.
    auto serial = DispatchQueue::create("test.short");
    serialThreads.push_back(serial->sync(currentThreadId));
    // Two blocks that wait for each other: the pool has to grow past its warm thread.
    auto pool = DispatchQueue::create("test.short-pool", QueueKind::concurrent);
    DispatchSemaphore first, second;
    DispatchGroup group;
    group.async(*pool, [&] {
      note();
      first.signal();
      second.wait();
    });
    group.async(*pool, [&] {
      note();
      second.signal();
      first.wait();
    });
    ASSERT_TRUE(group.wait(kDeadlockGuard));
  }
  EXPECT_TRUE(testing::eventually(
      [&] { return std::none_of(threads.begin(), threads.end(), threadLives); }));
  std::sort(serialThreads.begin(), serialThreads.end());
  serialThreads.erase(std::unique(serialThreads.begin(), serialThreads.end()), serialThreads.end());
  EXPECT_LE(static_cast<int>(serialThreads.size()),
            detail::QueuePool::shared()->counts().peakThreads);
}

// A loop that serves a queue: blocks from any thread run on the loop's thread, in order, one at a
// time; once the loop stops serving, what is left and what comes later runs on the serial queues'
// shared threads.
TEST_F(DispatchQueueTest, ServedQueueRunsOnItsLoopThenOnItsOwnThread) {
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  bool stopping = false;
  DispatchQueueServer server("test.served", Qos::utility, [&] {
    // Called under the queue's lock: only note the wake.
    std::lock_guard lock(mutex);
    wake = true;
    woken.notify_one();
  });
  auto queue = server.queue();
  std::promise<pid_t> loopThread;
  std::thread loop([&] {
    loopThread.set_value(currentThreadId());
    for (;;) {
      server.drain();
      std::unique_lock lock(mutex);
      woken.wait(lock, [&] { return wake || stopping; });
      if (stopping && !wake) break;
      wake = false;
    }
    server.stop();
  });
  const pid_t loopId = loopThread.get_future().get();

  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> elsewhere{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        queue->async([&, t, i] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (currentThreadId() != loopId || !queue->isCurrent()) elsewhere = true;
          order.push_back(t * 1000 + i);
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(queue->sync(currentThreadId), loopId);
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(elsewhere);
  ASSERT_EQ(order.size(), 400U);
  for (int t = 0; t < 4; ++t) {
    std::vector<int> mine;
    std::copy_if(order.begin(), order.end(), std::back_inserter(mine),
                 [t](int v) { return v / 1000 == t; });
    ASSERT_EQ(mine.size(), 100U);
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
  }

  {
    std::lock_guard lock(mutex);
    stopping = true;
    woken.notify_one();
  }
  loop.join();
  EXPECT_NE(queue->sync(currentThreadId), loopId);
  EXPECT_TRUE(queue->sync([&] { return queue->isCurrent(); }));
}

using DispatchQueueDeathTest = DispatchQueueTest;

#ifndef NDEBUG
TEST_F(DispatchQueueDeathTest, SyncOntoTheCurrentQueueIsRefusedLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = DispatchQueue::create("test.self");
  EXPECT_DEATH(queue->sync([&] { queue->sync([] {}); }), "would wait for itself");
}

TEST_F(DispatchQueueDeathTest, SyncBackOntoAWaitingQueueIsRefusedLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto a = DispatchQueue::create("test.a");
  auto b = DispatchQueue::create("test.b");
  EXPECT_DEATH(a->sync([&] { b->sync([&] { a->sync([] {}); }); }),
               "\"test.a\".*would wait for itself");
}

TEST_F(DispatchQueueDeathTest, BarrierSyncOntoTheCurrentConcurrentQueueIsRefusedLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = DispatchQueue::create("test.barrier", QueueKind::concurrent);
  EXPECT_DEATH(queue->sync([&] { queue->syncBarrier([] {}); }), "would wait for itself");
}

TEST_F(DispatchQueueDeathTest, SyncOntoAServedQueueFromItsLoopIsRefusedLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchQueueServer server("test.served-self", Qos::utility, [] {});
  server.drain();
  EXPECT_DEATH(server.queue()->sync([] {}), "would wait for itself");
}
#endif

}  // namespace
}  // namespace vernalo::platform
