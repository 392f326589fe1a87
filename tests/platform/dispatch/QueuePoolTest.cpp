#include "platform/dispatch/QueuePool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/ThreadQueueLabel.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::platform::detail {
namespace {

using namespace std::chrono_literals;

// Guards tests against hanging on a deadlock: a real deadlock fails the test instead of the run.
constexpr auto kDeadlockGuard = 30s;

std::shared_ptr<QueuePool> poolOf(int width, int maxThreads, std::chrono::milliseconds idle = 60s) {
  return QueuePool::make({width, maxThreads, idle});
}

// Which queues a test makes on its pool.
enum class Kinds { serial, concurrent, mixed };

std::vector<std::shared_ptr<DispatchQueue>> queuesOn(const std::shared_ptr<QueuePool>& pool,
                                                     int count, Kinds kinds = Kinds::serial) {
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  for (int i = 0; i < count; ++i) {
    const std::string label = "test.pooled." + std::to_string(i);
    const bool concurrent = kinds == Kinds::concurrent || (kinds == Kinds::mixed && i % 2 == 1);
    queues.push_back(concurrent ? QueueCore::makeConcurrent(label, Qos::utility, pool)
                                : QueueCore::makeSerial(label, Qos::utility, pool));
  }
  return queues;
}

TEST(QueuePoolTest, EachQueueRunsItsBlocksInOrderAndOneAtATime) {
  // Many queues, fed from several threads at once, on fewer threads than queues.
  constexpr int kQueues = 12;
  constexpr int kPosters = 4;
  constexpr int kBlocks = 300;  // per poster and queue: several turns each
  auto pool = poolOf(2, 4);
  auto queues = queuesOn(pool, kQueues);
  struct Seen {
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
  };
  std::vector<Seen> seen(kQueues);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kBlocks; ++i) {
        for (int q = 0; q < kQueues; ++q) {
          queues[q]->async([&seen, q, p, i] {
            Seen& mine = seen[q];
            if (mine.inside.fetch_add(1) != 0) mine.overlapped = true;
            mine.order.push_back(p * 100000 + i);
            mine.inside.fetch_sub(1);
          });
        }
      }
    });
  }
  for (auto& poster : posters) poster.join();
  for (int q = 0; q < kQueues; ++q) {
    SCOPED_TRACE(q);
    queues[q]->sync([] {});
    EXPECT_FALSE(seen[q].overlapped);
    ASSERT_EQ(seen[q].order.size(), static_cast<std::size_t>(kPosters * kBlocks));
    std::vector<int> last(kPosters, -1);
    for (int value : seen[q].order) {
      const int poster = value / 100000;
      EXPECT_GT(value % 100000, last[poster]) << "blocks of one poster ran out of order";
      last[poster] = value % 100000;
    }
  }
  EXPECT_LE(pool->counts().peakThreads, 2) << "no block waited: the pool stays at its width";
}

TEST(QueuePoolTest, AQueueWaitingOnAnotherDoesNotStarveIt) {
  // One thread runs blocks; a block in a known wait frees it for the queue that releases it, and a
  // block that syncs onto an idle queue runs that queue's block itself, on its own thread.
  struct Row {
    const char* name;
    bool useSync;
    int peakThreads;
  };
  const Row rows[] = {{"semaphore", false, 2}, {"sync", true, 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pool = poolOf(1, 4);
    auto queues = queuesOn(pool, 3);
    DispatchSemaphore released;
    std::promise<int> result;
    queues[0]->async([&] {
      if (row.useSync) {
        result.set_value(queues[1]->sync([] { return 7; }));
        return;
      }
      // Queued behind this block for the one thread, which only the wait frees.
      queues[2]->async([&] { released.signal(); });
      released.wait();
      result.set_value(7);
    });
    auto waited = result.get_future();
    ASSERT_EQ(waited.wait_for(kDeadlockGuard), std::future_status::ready);
    EXPECT_EQ(waited.get(), 7);
    queues[0]->sync([] {});
    EXPECT_EQ(pool->counts().peakThreads, row.peakThreads);
    EXPECT_EQ(pool->counts().blocked, 0);
  }
}

TEST(QueuePoolTest, ASyncOntoAQueueNoThreadHoldsRunsOnTheCallerWhileEveryThreadWaits) {
  // Every thread the pool may have waits (for the test, as a host's queues might wait for a busy
  // main thread); a sync onto another queue still runs, on the caller's thread, after the blocks
  // queued before it, and the pool starts no thread past its bound.
  struct Row {
    const char* name;
    bool queuedBefore;  // an earlier block puts the queue in line, where no thread can take it
  };
  const Row rows[] = {{"idle queue", false}, {"queue in line", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pool = poolOf(1, 2);
    auto waiters = queuesOn(pool, 2);
    auto target = QueueCore::makeSerial("test.pooled.target", Qos::utility, pool);
    DispatchSemaphore gate;
    // Each block keeps its own handle: a waiter may still be leaving its wait after this round.
    for (auto& waiter : waiters) waiter->async([gate] { gate.wait(); });
    ASSERT_TRUE(testing::eventually([&] { return pool->counts().blocked == 2; }));
    std::vector<int> order;  // the target queue's blocks only
    if (row.queuedBefore) target->async([&] { order.push_back(1); });
    auto synced = std::async(std::launch::async, [&] {
      return target->sync([&] {
        order.push_back(2);
        return std::make_pair(std::this_thread::get_id(), std::string(threadQueueLabel()));
      });
    });
    const bool ended = synced.wait_for(kDeadlockGuard) == std::future_status::ready;
    for (std::size_t i = 0; i < waiters.size(); ++i) gate.signal();
    ASSERT_TRUE(ended) << "the sync waited for a pool thread while every one waited";
    const auto [thread, label] = synced.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(label, target->label());
    EXPECT_EQ(order, row.queuedBefore ? std::vector<int>({1, 2}) : std::vector<int>({2}));
    EXPECT_EQ(pool->counts().peakThreads, 2);
    // The queue serves on: what comes later runs on a pool thread.
    std::promise<bool> later;
    target->async([&] { later.set_value(QueuePool::current() == pool.get()); });
    auto onPool = later.get_future();
    ASSERT_EQ(onPool.wait_for(kDeadlockGuard), std::future_status::ready);
    EXPECT_TRUE(onPool.get());
  }
}

TEST(QueuePoolTest, ThreadsStayWithinTheBoundWhileBlocksWait) {
  // Far more queues wait than the pool may have threads: the rest wait in line, and every block
  // runs once the waits end. Concurrent queues draw on the same threads as serial ones: a burst
  // spread over many of them, each of which could run several blocks at once, starts no more.
  constexpr int kQueues = 40;
  constexpr int kBlocksPerQueue = 2;
  constexpr int kBlocks = kQueues * kBlocksPerQueue;
  struct Row {
    const char* name;
    bool knownWait;
    Kinds kinds;
    int expectedPeak;  // blocks running at once
  };
  const Row rows[] = {
      {"known waits grow the pool to its bound", true, Kinds::serial, 6},
      {"other waits keep to the width", false, Kinds::serial, 2},
      {"concurrent queues: known waits grow the pool to its bound", true, Kinds::concurrent, 6},
      {"concurrent queues: other waits keep to the width", false, Kinds::concurrent, 2},
      {"both kinds: known waits grow the pool to its bound", true, Kinds::mixed, 6},
      {"both kinds: other waits keep to the width", false, Kinds::mixed, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pool = poolOf(2, 6);
    auto queues = queuesOn(pool, kQueues, row.kinds);
    DispatchSemaphore gate;
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::latch done(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
      queues[static_cast<std::size_t>(i % kQueues)]->async([&] {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        if (row.knownWait) {
          gate.wait();
        } else {
          opened.wait();
        }
        --running;
        done.count_down();
      });
    }
    ASSERT_TRUE(testing::eventually([&] { return running.load() == row.expectedPeak; }));
    for (int i = 0; i < kBlocks; ++i) gate.signal();
    open.set_value();
    auto all = std::async(std::launch::async, [&] { done.wait(); });
    ASSERT_EQ(all.wait_for(kDeadlockGuard), std::future_status::ready);
    EXPECT_EQ(peak.load(), row.expectedPeak);
    EXPECT_EQ(pool->counts().peakThreads, row.expectedPeak);
  }
}

TEST(QueuePoolTest, ABusyQueueGivesItsThreadToTheNextInLine) {
  // One thread; the first queue never runs dry until the second one has run.
  auto pool = poolOf(1, 1);
  auto queues = queuesOn(pool, 2);
  std::atomic<bool> secondRan{false};
  std::promise<void> finished;
  std::function<void()> again = [&] {
    if (secondRan.load()) {
      finished.set_value();
      return;
    }
    queues[0]->async(again);
  };
  queues[0]->async(again);
  queues[1]->async([&] { secondRan = true; });
  ASSERT_EQ(finished.get_future().wait_for(kDeadlockGuard), std::future_status::ready);
  queues[0]->sync([] {});
}

// Runs `fn` as an asynchronous block of `queue` (so on a pool thread) and answers its result.
template <class F>
auto onPoolThread(DispatchQueue& queue, F fn) {
  std::promise<decltype(fn())> result;
  queue.async([&] { result.set_value(fn()); });
  return result.get_future().get();
}

TEST(QueuePoolTest, PoolThreadsTellTheQueueTheyRunAndEndWhenIdle) {
  auto pool = poolOf(2, 2, 0ms);
  auto queues = queuesOn(pool, 2);
  for (auto& queue : queues) {
    EXPECT_EQ(onPoolThread(*queue, [] { return std::string(threadQueueLabel()); }), queue->label());
    EXPECT_TRUE(onPoolThread(*queue, [&] { return queue->isCurrent(); }));
  }
  EXPECT_TRUE(testing::eventually([&] { return pool->counts().threads == 0; }));
  // A queue idle past the threads' end gets a thread again.
  EXPECT_EQ(onPoolThread(*queues[0], [] { return 3; }), 3);
  // A caller of sync that runs the queue itself tells its label meanwhile, and its own after.
  noteThreadQueueLabel("test.outer");
  EXPECT_EQ(queues[1]->sync([] { return std::string(threadQueueLabel()); }), queues[1]->label());
  EXPECT_EQ(threadQueueLabel(), "test.outer");
  noteThreadQueueLabel({});
}

}  // namespace
}  // namespace vernalo::platform::detail
