// Where the system refuses a pool its threads (a pids limit): a pool that has a thread goes on with
// it, and keeps its last one past the idle timeout while it is short, so later work still runs; a
// pool with none says so (canRun) and starts a thread for its line once the system allows one. A
// pool that was never refused lets its last thread end as before. A pool thread that waits in a
// sync onto a concurrent queue while no thread can be had runs the blocks ahead of it itself.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/QueuePool.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::platform::detail {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

constexpr auto kIdle = 20ms;

// Thread starts the system allows: `allowed` more, then each refused as the kernel refuses one
// past a pids limit (a negative count allows every start).
class Starts {
 public:
  explicit Starts(int allowed) : allowed_(allowed) {}

  ThreadStart start() {
    return [this](std::function<void()> body) {
      int left = allowed_.load();
      while (left != 0 && !allowed_.compare_exchange_weak(left, left - 1)) {
      }
      if (left == 0) throw std::system_error(EAGAIN, std::generic_category(), "thread");
      std::thread(std::move(body)).detach();
    };
  }
  void allow(int more) { allowed_.store(more); }

 private:
  std::atomic<int> allowed_;
};

struct RefusedCase {
  const char* name;
  int allowed;           // starts the system allows (negative: every one)
  int threadsAfterIdle;  // the pool's threads once its work is done and idle for a while
};

class RefusedThreads : public ::testing::TestWithParam<RefusedCase> {};

// Runs `blocks` blocks on each of three serial queues of `pool` and waits until every one ran.
bool runBurst(const std::shared_ptr<QueuePool>& pool, int blocks) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  for (int q = 0; q < 3; ++q) {
    queues.push_back(
        QueueCore::makeSerial("test.refused." + std::to_string(q), Qos::utility, pool));
  }
  for (int b = 0; b < blocks; ++b) {
    for (auto& queue : queues) queue->async([ran] { ++*ran; });
  }
  return eventually([&] { return ran->load() == 3 * blocks; }, 30s);
}

TEST_P(RefusedThreads, APoolWithAThreadRunsEveryBlockAndKeepsItWhileShort) {
  const RefusedCase& refused = GetParam();
  Starts starts(refused.allowed);
  auto pool = QueuePool::make({4, 16, kIdle, starts.start()});
  ASSERT_TRUE(runBurst(pool, 50));
  EXPECT_LE(pool->counts().peakThreads, refused.allowed < 0 ? 4 : refused.allowed);

  // Idle for many timeouts: a pool short of threads keeps its last one, which runs the next
  // burst although every start is refused.
  EXPECT_TRUE(eventually([&] { return pool->counts().threads == refused.threadsAfterIdle; }, 30s))
      << pool->counts().threads;
  std::this_thread::sleep_for(10 * kIdle);
  EXPECT_EQ(pool->counts().threads, refused.threadsAfterIdle);
  EXPECT_TRUE(runBurst(pool, 20));
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedThreads,
                         ::testing::Values(
                             // The control: no start refused, the last thread ends when idle.
                             RefusedCase{"NoneRefused", -1, 0},
                             // One thread made, the next ones refused (three queues want more).
                             RefusedCase{"OneThreadThenRefused", 1, 1}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

struct SyncCase {
  const char* name;
  int allowed;  // starts the system allows (negative: every one)
  // What each of the pool's two threads calls onto the concurrent queue: a barrier or a plain sync.
  bool firstBarrier;
  bool secondBarrier;
};

class SyncWithoutThreads : public ::testing::TestWithParam<SyncCase> {};

// What the blocks of the concurrent queue saw; shared with blocks that may outlive a failed test.
struct SyncProbe {
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;    // outer blocks that hold a pool thread
  bool open = false;  // the outer blocks may go on to their sync
  int running = 0;    // the concurrent queue's blocks running now
  int aheadRan = 0;   // blocks queued before the syncs that ran
  int syncsDone = 0;  // syncs that returned
  std::vector<std::string> faults;

  void enter(bool barrier) {
    std::lock_guard lock(mutex);
    ++running;
    if (barrier && running != 1) faults.push_back("a barrier ran beside another block");
    if (barrier && aheadRan != kAhead) faults.push_back("a barrier ran before the blocks ahead");
  }
  void leave() {
    std::lock_guard lock(mutex);
    --running;
  }

  static constexpr int kAhead = 12;
};

TEST_P(SyncWithoutThreads, PoolThreadsWaitingInSyncRunTheBlocksAheadThemselves) {
  const SyncCase& sync = GetParam();
  Starts starts(sync.allowed);
  auto pool = QueuePool::make({4, 16, kIdle, starts.start()});
  auto concurrent = QueueCore::makeConcurrent("test.refused.concurrent", Qos::utility, pool);
  auto probe = std::make_shared<SyncProbe>();
  const bool barriers[] = {sync.firstBarrier, sync.secondBarrier};

  // Two blocks hold the pool's two threads (a wait of their own, which keeps them counted) until
  // the concurrent queue holds blocks that no thread has taken.
  std::vector<std::shared_ptr<DispatchQueue>> outers;
  for (const bool barrier : barriers) {
    auto outer = QueueCore::makeSerial("test.refused.outer" + std::to_string(outers.size()),
                                       Qos::utility, pool);
    outer->async([probe, concurrent, barrier] {
      {
        std::unique_lock lock(probe->mutex);
        ++probe->arrived;
        probe->cv.notify_all();
        probe->cv.wait(lock, [&] { return probe->open; });
      }
      auto block = [probe, barrier] {
        probe->enter(barrier);
        probe->leave();
      };
      if (barrier) {
        concurrent->syncBarrier(block);
      } else {
        concurrent->sync(block);
      }
      std::lock_guard lock(probe->mutex);
      ++probe->syncsDone;
    });
    outers.push_back(std::move(outer));
  }
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(probe->mutex);
        return probe->arrived == 2;
      },
      30s));
  for (int b = 0; b < SyncProbe::kAhead; ++b) {
    concurrent->async([probe] {
      probe->enter(false);
      {
        std::lock_guard lock(probe->mutex);
        ++probe->aheadRan;
      }
      probe->leave();
    });
  }
  {
    std::lock_guard lock(probe->mutex);
    probe->open = true;
    probe->cv.notify_all();
  }

  EXPECT_TRUE(eventually(
      [&] {
        std::lock_guard lock(probe->mutex);
        return probe->syncsDone == 2 && probe->aheadRan == SyncProbe::kAhead;
      },
      30s))
      << "syncs done " << probe->syncsDone << ", blocks ahead run " << probe->aheadRan
      << ", pool threads " << pool->counts().threads;
  std::lock_guard lock(probe->mutex);
  EXPECT_TRUE(probe->faults.empty()) << probe->faults.front();
  if (sync.allowed >= 0) {
    EXPECT_LE(pool->counts().peakThreads, sync.allowed);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncWithoutThreads,
                         ::testing::Values(
                             // The control: a thread for the blocks ahead is started.
                             SyncCase{"NoneRefusedBarriers", -1, true, true},
                             // The pool keeps the two threads it made, both waiting.
                             SyncCase{"TwoThreadsBothBarriers", 2, true, true},
                             SyncCase{"TwoThreadsBarrierAndSync", 2, true, false},
                             SyncCase{"TwoThreadsBothSyncs", 2, false, false}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RefusedThreadsTest, APoolWithoutAThreadSaysSoAndRunsItsLineOnceAThreadCanBeHad) {
  Starts starts(0);
  auto pool = QueuePool::make({4, 16, kIdle, starts.start()});
  EXPECT_FALSE(pool->canRun());
  auto queue = QueueCore::makeSerial("test.refused.none", Qos::utility, pool);
  auto ran = std::make_shared<std::atomic<int>>(0);
  queue->async([ran] { ++*ran; });
  EXPECT_EQ(pool->counts().threads, 0);
  EXPECT_EQ(ran->load(), 0);

  // The limit lifts: the next question (or the next block queued) starts a thread for the line.
  starts.allow(-1);
  EXPECT_TRUE(pool->canRun());
  EXPECT_TRUE(eventually([&] { return ran->load() == 1; }, 30s));
  queue->async([ran] { ++*ran; });
  EXPECT_TRUE(eventually([&] { return ran->load() == 2; }, 30s));
}

}  // namespace
}  // namespace vernalo::platform::detail
