/*
 * Hands out two process-wide queues made on first use, and posts callbacks to the main, the global
 * utility or the initialization queue. Only the initialization path makes its caller wait for the
 * callback; the other two posts return without waiting for it.
 */
#include "core/threading/Threading.hpp"

#include <memory>
#include <utility>

namespace vernalo {

namespace {
constexpr const char* kInitQueueLabel = "qx.vernalo.queue.initialization";
constexpr const char* kBackgroundQueueLabel = "qx.vernalo.queue.background";
}  // namespace

platform::DispatchQueue& Threading::initQueue() {
  // Never destroyed: work may still run on it while the process exits.
  static auto* const queue =
      new std::shared_ptr<platform::DispatchQueue>(platform::DispatchQueue::create(
          kInitQueueLabel, platform::QueueKind::serial, platform::Qos::utility));
  return **queue;
}

platform::DispatchQueue& Threading::backgroundQueue() {
  // Heap-allocated and never freed, like the initialization queue; the function-local static makes
  // concurrent first calls create just one.
  static auto* const queue =
      new std::shared_ptr<platform::DispatchQueue>(platform::DispatchQueue::create(
          kBackgroundQueueLabel, platform::QueueKind::concurrent, platform::Qos::utility));
  return **queue;
}

void Threading::queueInMainQueue(platform::DispatchBlock callback) {
  platform::DispatchQueue::main().async(std::move(callback));
}

void Threading::queueInUtilityQueue(platform::DispatchBlock callback) {
  platform::DispatchQueue::global(platform::Qos::utility).async(std::move(callback));
}

void Threading::queueInInitQueue(platform::DispatchBlock callback) {
  initQueue().sync(std::move(callback));
}

}  // namespace vernalo
