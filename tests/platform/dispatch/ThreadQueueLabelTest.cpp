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
