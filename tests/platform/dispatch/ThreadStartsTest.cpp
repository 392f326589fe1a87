// The pools start threads one at a time, and only for work that can start: while a started or
// woken thread is on its way, work that comes meanwhile waits for it or for a running thread that
// ends its block first; once there, that thread starts one more if the work still needs it. Every
// thread a pool starts stays in the process (its stack, its malloc arena), so one started for work
// another thread takes a moment later costs memory for good.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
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

// A pool's thread starts: the first `runAtOnce` run at once, later ones are held until release().
// Held threads are released when the object goes.
class HeldStarts {
 public:
  explicit HeldStarts(int runAtOnce) : runAtOnce_(runAtOnce) {}
  ~HeldStarts() { release(); }
  HeldStarts(const HeldStarts&) = delete;
  HeldStarts& operator=(const HeldStarts&) = delete;

  ThreadStart start() {
    return [this](std::function<void()> body) {
      std::lock_guard lock(mutex_);
      ++requested_;
      if (runAtOnce_ > 0) {
        --runAtOnce_;
        std::thread(std::move(body)).detach();
      } else {
        held_.push_back(std::move(body));
      }
    };
  }
  // Starts every held thread; later starts are held again.
  void release() {
    std::lock_guard lock(mutex_);
    for (auto& body : held_) std::thread(std::move(body)).detach();
    held_.clear();
  }
  int requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  mutable std::mutex mutex_;
  int runAtOnce_;
  int requested_ = 0;
  std::vector<std::function<void()>> held_;
};

// A gate blocks wait on by means no pool knows of, so their threads count as running.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> waited = opened.get_future().share();
  void open() { opened.set_value(); }
  void wait() const { waited.wait(); }
};

std::vector<std::shared_ptr<DispatchQueue>> queuesOn(const std::shared_ptr<QueuePool>& pool) {
  std::vector<std::shared_ptr<DispatchQueue>> queues;
  queues.reserve(3);
  for (int i = 0; i < 3; ++i) {
    queues.push_back(QueueCore::makeSerial("test.starts." + std::to_string(i), Qos::utility, pool));
  }
  return queues;
}

TEST(ThreadStartsTest, AQueueHandedOnWhileAThreadIsOnItsWayIsTakenByTheThreadThatHandedItOn) {
  // A block hands work to two other queues and ends. The pool starts a thread for the first; the
  // second, and then the first too, is taken by the thread that ran the block once it ends, while
  // the started thread is still on its way (held here).
  HeldStarts starts(1);
  auto pool = QueuePool::make({4, 16, 60s, starts.start()});
  const auto queues = queuesOn(pool);
  std::atomic<int> ran{0};
  queues[0]->async([&] {
    queues[1]->async([&] { ++ran; });
    queues[2]->async([&] { ++ran; });
  });
  ASSERT_TRUE(testing::eventually([&] { return ran.load() == 2; }));
  EXPECT_EQ(starts.requested(), 2);
  starts.release();
  EXPECT_TRUE(testing::eventually([&] {
    const QueuePool::Counts counts = pool->counts();
    return counts.threads == 2 && counts.waiting == 2;
  }));
  EXPECT_EQ(starts.requested(), 2);
}

TEST(ThreadStartsTest, TheThreadOnItsWayStartsOneMoreWhenTheLineStillNeedsIt) {
  // The block that hands the work on keeps its thread: the thread started for the first queue,
  // once there, starts one more for the second, so no queue waits for a busy thread.
  HeldStarts starts(1);
  auto pool = QueuePool::make({4, 16, 60s, starts.start()});
  const auto queues = queuesOn(pool);
  Gate gate;
  std::atomic<bool> handedOn{false};
  std::atomic<int> ran{0};
  queues[0]->async([&] {
    queues[1]->async([&] { ++ran; });
    queues[2]->async([&] { ++ran; });
    handedOn = true;
    gate.wait();
  });
  ASSERT_TRUE(testing::eventually([&] { return handedOn.load(); }));
  EXPECT_EQ(starts.requested(), 2);
  starts.release();
  ASSERT_TRUE(testing::eventually([&] { return starts.requested() == 3; }));
  starts.release();
  EXPECT_TRUE(testing::eventually([&] { return ran.load() == 2; }));
  gate.open();
  queues[0]->sync([] {});
}

TEST(ThreadStartsTest, AConcurrentQueueStartsNoThreadWhileOneIsOnItsWayNorForWhatABarrierHolds) {
  HeldStarts starts(1);
  auto queue =
      QueueCore::makeConcurrent("test.starts.concurrent", Qos::utility, 60s, starts.start());
  Gate first;
  Gate second;
  std::atomic<int> running{0};
  std::vector<std::string> order;
  std::mutex orderMutex;
  auto note = [&](std::string what) {
    std::lock_guard lock(orderMutex);
    order.push_back(std::move(what));
  };
  queue->async([&] {
    ++running;
    first.wait();
    note("first");
  });
  ASSERT_TRUE(testing::eventually([&] { return running.load() == 1; }));
  // A second block may start beside the first: one thread for it, held on its way. The barrier
  // and the block behind it start no thread while it is on its way.
  queue->async([&] {
    ++running;
    second.wait();
    note("second");
  });
  queue->asyncBarrier([&] { note("barrier"); });
  queue->async([&] { note("after"); });
  EXPECT_EQ(starts.requested(), 2);
  // Once there, the thread takes the second block; what is left waits for the barrier's turn, for
  // which no thread could start now.
  starts.release();
  ASSERT_TRUE(testing::eventually([&] { return running.load() == 2; }));
  EXPECT_EQ(starts.requested(), 2);

  first.open();
  second.open();
  queue->syncBarrier([] {});
  EXPECT_EQ(starts.requested(), 2);
  std::lock_guard lock(orderMutex);
  ASSERT_EQ(order.size(), 4U);
  EXPECT_EQ(order[2], "barrier");
  EXPECT_EQ(order[3], "after");
}

}  // namespace
}  // namespace vernalo::platform::detail
