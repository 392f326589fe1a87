// Where the system refuses a pool its threads (a pids limit): a pool that has a thread goes on with
// it, and keeps its last one past the idle timeout while it is short, so later work still runs; a
// pool with none says so (canRun) and starts a thread for its line once the system allows one. A
// pool that was never refused lets its last thread end as before.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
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
