#include "platform/dispatch/OperationQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.hpp"
#include "support/common/Eventually.hpp"

namespace vernalo::platform {
namespace {

using testing::eventually;

// Starts, notes its start, and finishes only when the test says so.
class HeldOperation final : public Operation {
 public:
  HeldOperation(std::string name, std::vector<std::string>& started, std::mutex& mutex)
      : name_(std::move(name)), started_(started), mutex_(mutex) {}
  void start() override {
    if (isCancelled()) {
      markFinished();
      return;
    }
    markExecuting();
    label_ = DispatchQueue::currentLabel();
    std::lock_guard lock(mutex_);
    started_.push_back(name_);
  }
  void finish() { markFinished(); }
  const std::string& label() const { return label_; }

 private:
  std::string name_;
  std::vector<std::string>& started_;
  std::mutex& mutex_;
  std::string label_;
};

class OperationQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<HeldOperation> make(const std::string& name) {
    return std::make_shared<HeldOperation>(name, started_, mutex_);
  }
  std::vector<std::string> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

  mutable std::mutex mutex_;
  std::vector<std::string> started_;
};

TEST_F(OperationQueueTest, RunsAtMostTheMaximumAtOnceInTheOrderAdded) {
  OperationQueue queue("qx.test.operations", 2, Qos::utility);
  EXPECT_EQ(queue.name(), "qx.test.operations");
  auto a = make("a");
  auto b = make("b");
  auto c = make("c");
  queue.addOperation(a);
  queue.addOperation(b);
  queue.addOperation(c);
  queue.addOperation(a);  // added before: ignored
  EXPECT_EQ(queue.operationCount(), 3u);
  ASSERT_TRUE(eventually([&] { return started().size() == 2; }));
  // The first two run at once, on two threads: which of them records its start first is theirs.
  auto firstTwo = started();
  std::sort(firstTwo.begin(), firstTwo.end());
  EXPECT_EQ(firstTwo, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->label(), "qx.test.operations");
  EXPECT_TRUE(a->isExecuting());

  b->finish();
  ASSERT_TRUE(eventually([&] { return started().size() == 3; }));
  EXPECT_EQ(started().back(), "c");
  EXPECT_TRUE(b->isFinished());
  EXPECT_FALSE(b->isExecuting());
  EXPECT_EQ(queue.operationCount(), 2u);

  a->finish();
  a->finish();  // only the first counts
  c->finish();
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST_F(OperationQueueTest, CancellingFinishesARunningOperationAndSkipsAWaitingOne) {
  OperationQueue queue("qx.test.operations", 1, Qos::utility);
  auto running = make("running");
  auto waiting = make("waiting");
  auto last = make("last");
  queue.addOperation(running);
  queue.addOperation(waiting);
  queue.addOperation(last);
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  waiting->cancel();
  running->cancel();
  EXPECT_TRUE(running->isFinished());
  // The cancelled one is started and finishes at once; the last one runs.
  ASSERT_TRUE(eventually([&] { return started().size() == 2; }));
  EXPECT_EQ(started(), (std::vector<std::string>{"running", "last"}));
  EXPECT_TRUE(waiting->isFinished());
  last->finish();
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST_F(OperationQueueTest, ARunningOperationIsKeptAliveUntilItFinishes) {
  OperationQueue queue("qx.test.operations", 2, Qos::utility);
  std::weak_ptr<HeldOperation> weak;
  {
    auto op = make("op");
    weak = op;
    queue.addOperation(op);
  }
  ASSERT_TRUE(eventually([&] { return started().size() == 1; }));
  auto op = weak.lock();
  ASSERT_TRUE(op);
  op->finish();
  op.reset();
  // The block that started it may still be returning on the queue's thread, its capture with it.
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

}  // namespace
}  // namespace vernalo::platform
