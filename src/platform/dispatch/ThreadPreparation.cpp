/*
 * Keeps the hook in one atomic pointer, so running it takes no mutex.
 */
#include "platform/dispatch/ThreadPreparation.hpp"

#include <atomic>

namespace vernalo::platform {
namespace {

std::atomic<ThreadPreparation> installed{nullptr};

}  // namespace

void setThreadPreparation(ThreadPreparation preparation) {
  installed.store(preparation, std::memory_order_release);
}

void prepareThread() {
  // Loaded once, so a concurrent reset to null cannot come between test and call.
  if (ThreadPreparation preparation = installed.load(std::memory_order_acquire)) preparation();
}

}  // namespace vernalo::platform
