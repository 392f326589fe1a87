/*
 * Exercises a notification center that maps a posted name to registered blocks. A post runs
 * matching blocks on the posting thread before it returns, unless an observer was added with a
 * dispatch queue, in which case its block runs there. Blocks may themselves add, remove and post
 * on the same center, and several threads may do so at once.
 */
#include "platform/foundation/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {
namespace {

TEST(NotificationCenterTest, DeliversSynchronouslyInOrderToObserversOfTheName) {
  NotificationCenter center;
  std::vector<std::string> seen;
  const auto poster = std::this_thread::get_id();
  center.addObserver("A", [&](const Notification& n) {
    EXPECT_EQ(std::this_thread::get_id(), poster);
    seen.push_back("first:" + std::any_cast<std::string>(n.object));
  });
  center.addObserver("B", [&](const Notification&) { seen.push_back("other name"); });
  center.addObserver("", [&](const Notification& n) { seen.push_back("all:" + n.name); });
  center.addObserver("A", [&](const Notification& n) {
    seen.push_back("second:" + std::to_string(std::any_cast<int>(n.userInfo.at("n"))));
  });
  center.post("A", std::string("token"), {{"n", 7}});
  // Delivery follows the order of registration, so the observer added between the two for "A" also
  // lands between them.
  EXPECT_EQ(seen, (std::vector<std::string>{"first:token", "all:A", "second:7"}));
}

TEST(NotificationCenterTest, RemovedObserversAreNotCalledEvenFromInsideABlock) {
  NotificationCenter center;
  int first = 0, second = 0;
  // Declared before the first block so that the block can capture it by reference: it is assigned
  // only after that block is registered, and read when the post runs.
  ObserverToken secondToken;
  center.addObserver("N", [&](const Notification&) {
    ++first;
    center.removeObserver(secondToken);  // removes a later observer of the same post
  });
  secondToken = center.addObserver("N", [&](const Notification&) { ++second; });
  center.post("N");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  center.removeObserver(ObserverToken());  // ignored
  center.post("N");
  EXPECT_EQ(first, 2);
}

TEST(NotificationCenterTest, BlocksMayPostAndAddObserversWithoutDeadlock) {
  NotificationCenter center;
  int inner = 0;
  center.addObserver("outer", [&](const Notification&) {
    // Runs while the outer post is still delivering, so a center that held a non-recursive lock
    // during its callbacks would hang here.
    center.addObserver("inner", [&](const Notification&) { ++inner; });
    center.post("inner");
  });
  center.post("outer");
  EXPECT_EQ(inner, 1);
}

TEST(NotificationCenterTest, ObserverWithQueueRunsThere) {
  NotificationCenter center;
  auto queue = DispatchQueue::create("test.notifications");
  std::string label;
  center.addObserver(
      "Q", [&](const Notification&) { label = DispatchQueue::currentLabel(); }, queue);
  center.post("Q");
  // The block writes label on the queue; this empty sync waits behind it, so the read below sees
  // the finished write.
  queue->sync([] {});
  EXPECT_EQ(label, "test.notifications");
}

}  // namespace
}  // namespace vernalo::platform

namespace vernalo::platform {
namespace {

TEST(NotificationCenterTest, ConcurrentPostsAddsAndRemovesAreSafe) {
  NotificationCenter center;
  std::atomic<int> delivered{0};
  auto keep = center.addObserver("C", [&](const Notification&) { delivered.fetch_add(1); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) center.post("C");
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      auto token = center.addObserver("C", [](const Notification&) {});
      center.removeObserver(token);
    }
  });
  for (auto& t : threads) t.join();
  // Three threads posting 200 times each give 600; the observers that come and go in the fourth
  // thread count nothing, and keep stays registered throughout.
  EXPECT_EQ(delivered.load(), 600);
  center.removeObserver(keep);
  center.post("C");
  EXPECT_EQ(delivered.load(), 600);
}

}  // namespace
}  // namespace vernalo::platform
