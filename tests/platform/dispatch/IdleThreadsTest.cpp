// The pools' idle threads: work wakes the thread that went idle last, so after a burst a trickle of
// work keeps one thread and the burst's other threads end by their idle timeout.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/DispatchSemaphore.hpp"
#include "platform/dispatch/QueuePool.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::platform::detail {
namespace {

using namespace std::chrono_literals;

struct Counts {
  int threads;
  int waiting;
};

// A pool under test, seen the same way whichever kind it is.
struct Pool {
  // Posts the i-th block: serial queues' pools spread blocks over several queues, so that blocks
  // posted at once run at once.
  std::function<void(int, DispatchBlock)> post;
  std::function<Counts()> counts;
};

struct Row {
  const char* name;
  std::function<Pool(std::chrono::milliseconds idleTimeout)> make;
};

Pool serialPool(std::chrono::milliseconds idleTimeout) {
  auto pool = QueuePool::make({2, 16, idleTimeout});
  constexpr int kQueues = 8;
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  queues.reserve(kQueues);
  for (int i = 0; i < kQueues; ++i) {
    queues.push_back(QueueCore::makeSerial("test.idle." + std::to_string(i), Qos::utility, pool));
  }
  return {[queues](int i, DispatchBlock block) {
            queues[static_cast<std::size_t>(i) % queues.size()]->async(std::move(block));
          },
          [pool] {
            const QueuePool::Counts counts = pool->counts();
            return Counts{counts.threads, counts.waiting};
          }};
}

Pool concurrentPool(std::chrono::milliseconds idleTimeout) {
  auto queue = QueueCore::makeConcurrent("test.idle", Qos::utility, idleTimeout);
  return {[queue](int, DispatchBlock block) { queue->async(std::move(block)); },
          [queue] {
            const QueueCore::ThreadCounts counts = QueueCore::threadCounts(*queue);
            return Counts{counts.threads, counts.waiting};
          }};
}

const Row kRows[] = {{"serial queues' pool", serialPool},
                     {"a concurrent queue's pool", concurrentPool}};

TEST(IdleThreadsTest, ATrickleAfterABurstKeepsOneThreadAndTheRestEnd) {
  constexpr int kBurst = 6;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Long enough that a trickle shared among every thread, as a first-come wake order shares it,
    // reaches each thread well within it.
    Pool pool = row.make(300ms);
    auto allIdle = [&] {
      const Counts counts = pool.counts();
      return counts.waiting == counts.threads;
    };
    // A burst of blocks in a known wait at once: the pool starts a thread for each.
    DispatchSemaphore gate;
    std::atomic<int> inBurst{0};
    for (int i = 0; i < kBurst; ++i) {
      pool.post(i, [&] {
        ++inBurst;
        gate.wait();
      });
    }
    ASSERT_TRUE(testing::eventually([&] { return inBurst.load() == kBurst; }));
    for (int i = 0; i < kBurst; ++i) gate.signal();
    ASSERT_TRUE(testing::eventually(allIdle));
    ASSERT_GE(pool.counts().threads, kBurst);

    // A trickle: one block at a time, each once the one before has run and its thread is idle.
    std::atomic<int> ran{0};
    int posted = 0;
    const bool shrank = testing::eventually([&] {
      pool.post(posted++, [&] { ++ran; });
      const bool settled = testing::eventually([&] { return ran.load() == posted && allIdle(); });
      return settled && pool.counts().threads <= 1;
    });
    EXPECT_TRUE(shrank) << pool.counts().threads << " threads alive after " << posted
                        << " blocks of a trickle";
  }
}

TEST(IdleThreadsTest, BlocksThatMayStartTogetherAfterABarrierWakeIdleThreads) {
  // Two blocks behind a barrier that only finish side by side, waiting for each other by means the
  // pool does not know of: the pool has idle threads, so it starts none, and only an idle thread
  // woken for the second block lets them meet.
  auto queue = QueueCore::makeConcurrent("test.idle.barrier", Qos::utility, 60s);
  DispatchSemaphore first, second;
  queue->async([&] {
    first.signal();
    second.wait();
  });
  queue->async([&] {
    second.signal();
    first.wait();
  });
  ASSERT_TRUE(testing::eventually([&] {
    const QueueCore::ThreadCounts counts = QueueCore::threadCounts(*queue);
    return counts.threads >= 2 && counts.waiting == counts.threads;
  }));

  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> barrierRan{false};
  queue->asyncBarrier([opened, &barrierRan] {
    barrierRan = true;
    opened.wait();
  });
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  for (int i = 0; i < 2; ++i) {
    queue->async([&] {
      ++arrived;
      if (testing::eventually([&] { return arrived.load() == 2; })) ++met;
    });
  }
  // Every thread but the barrier's idle again before the barrier ends.
  ASSERT_TRUE(testing::eventually([&] {
    const QueueCore::ThreadCounts counts = QueueCore::threadCounts(*queue);
    return barrierRan.load() && counts.waiting == counts.threads - 1;
  }));
  open.set_value();
  queue->syncBarrier([] {});
  EXPECT_EQ(met.load(), 2);
}

TEST(IdleThreadsTest, ThreadsEndingAsWorkArrivesLoseNoBlock) {
  // Threads time out all the time while posters come and go: a thread that ends just as a block
  // arrives leaves no block behind, and the pools end idle.
  constexpr int kPosters = 4;
  constexpr int kBlocks = 400;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Pool pool = row.make(1ms);
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    posters.reserve(kPosters);
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kBlocks; ++i) {
          pool.post(p + i, [&] { ++ran; });
          // Pauses of varying length let threads reach their timeout between some posts.
          if (i % 16 == p) std::this_thread::sleep_for(std::chrono::microseconds(500 * p));
        }
      });
    }
    for (auto& poster : posters) poster.join();
    EXPECT_TRUE(testing::eventually([&] { return ran.load() == kPosters * kBlocks; }))
        << ran.load() << " of " << kPosters * kBlocks << " blocks ran";
    EXPECT_TRUE(testing::eventually([&] { return pool.counts().threads <= 1; }));
  }
}

}  // namespace
}  // namespace vernalo::platform::detail
