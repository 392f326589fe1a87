#include "platform/dispatch/ThreadQueueLabel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/MainLoop.hpp"

namespace vernalo::platform {
namespace {

// The label noted by the thread that runs a block of `queue`.
std::string labelSeenOn(DispatchQueue& queue) {
  std::promise<std::string> seen;
  queue.async([&seen] { seen.set_value(std::string(threadQueueLabel())); });
  return seen.get_future().get();
}

TEST(ThreadQueueLabelTest, EachQueuesThreadKeepsItsLabel) {
  const std::string longLabel = "qx." + std::string(150, 'l');
  struct Row {
    std::string label;
    QueueKind kind;
    std::string seen;
  };
  const Row rows[] = {
      {"qx.label.serial", QueueKind::serial, "qx.label.serial"},
      {"qx.label.concurrent", QueueKind::concurrent, "qx.label.concurrent"},
      {longLabel, QueueKind::serial, longLabel.substr(0, kMaxThreadQueueLabelBytes)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto queue = DispatchQueue::create(row.label, row.kind, Qos::utility);
    EXPECT_EQ(labelSeenOn(*queue), row.seen);
  }
  EXPECT_TRUE(threadQueueLabel().empty()) << "the test's own thread serves no queue";
  std::string onPlainThread = "unset";
  std::thread([&onPlainThread] { onPlainThread = threadQueueLabel(); }).join();
  EXPECT_EQ(onPlainThread, "");
}

// A queue served in place by a sync from another queue's block labels the thread while it runs,
// then the outer label is back; both readers (the signal handler's and the thread's own) agree.
TEST(ThreadQueueLabelTest, AQueueServedInPlaceLabelsTheThreadUntilItsBlockRan) {
  auto outer = DispatchQueue::create("qx.label.outer");
  auto inner = DispatchQueue::create("qx.label.inner");
  struct Seen {
    std::string inside, insideOwn, after, afterOwn;
  };
  const Seen seen = outer->sync([&] {
    Seen out;
    inner->sync([&] {
      out.inside = threadQueueLabel();
      out.insideOwn = ownThreadQueueLabel();
    });
    out.after = threadQueueLabel();
    out.afterOwn = ownThreadQueueLabel();
    return out;
  });
  EXPECT_EQ(seen.inside, "qx.label.inner");
  EXPECT_EQ(seen.insideOwn, "qx.label.inner");
  EXPECT_EQ(seen.after, "qx.label.outer");
  EXPECT_EQ(seen.afterOwn, "qx.label.outer");
  EXPECT_TRUE(ownThreadQueueLabel().empty()) << "the test's own thread serves no queue";
}

TEST(ThreadQueueLabelTest, AThreadThatEndsGivesItsRecordBack) {
  // More threads than records, one after another: each finds the record of one that ended.
  for (std::size_t i = 0; i < kMaxLabelledThreads + 20; ++i) {
    std::string seen;
    std::thread([&seen, i] {
      noteThreadQueueLabel("qx.label.thread-" + std::to_string(i));
      seen = threadQueueLabel();
    }).join();
    ASSERT_EQ(seen, "qx.label.thread-" + std::to_string(i));
  }
}

TEST(ThreadQueueLabelTest, TheMainLoopsThreadServesTheMainQueue) {
  if (MainLoop::isRunning()) MainLoop::stop();
  MainLoop::startThread();
  EXPECT_EQ(labelSeenOn(DispatchQueue::main()), DispatchQueue::main().label());
  MainLoop::stop();
}

}  // namespace
}  // namespace vernalo::platform
