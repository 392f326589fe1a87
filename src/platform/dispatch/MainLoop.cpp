#include "platform/dispatch/MainLoop.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {

namespace {

struct LoopState {
  std::atomic<std::thread::id> loopThread{};
  std::atomic<bool> running{false};
  bool stopRequested = false;  // under the main queue's mutex
  std::mutex threadMutex;      // guards `dedicated`
  std::thread dedicated;
};

LoopState& loopState() {
  static LoopState* const state = new LoopState();  // never destroyed
  return *state;
}

bool isInitialThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace

void MainLoop::run() {
  LoopState& state = loopState();
  detail::QueueCore& core = *DispatchQueue::main().core_;
  std::unique_lock lock(core.mutex);
  if (state.running.load()) {
    lock.unlock();
    detail::logError("MainLoop::run() refused: a main loop already runs");
    return;
  }
  state.loopThread.store(std::this_thread::get_id());
  state.running.store(true);
  state.stopRequested = false;
  while (!state.stopRequested) {
    if (core.items.empty()) {
      core.cv.wait(lock);
      continue;
    }
    detail::Item item = std::move(core.items.front());
    core.items.pop_front();
    lock.unlock();
    core.runItem(item.block, item.caller);
    item = detail::Item{};
    lock.lock();
  }
  state.running.store(false);
  state.loopThread.store(std::thread::id());
}

void MainLoop::startThread() {
  LoopState& state = loopState();
  std::lock_guard guard(state.threadMutex);
  if (state.running.load()) return;
  if (state.dedicated.joinable()) state.dedicated.join();
  state.dedicated = std::thread([] {
    pthread_setname_np(pthread_self(), "vernalo.main");
    run();
  });
  // Return only once the new thread is the main thread, so isMainThread() is right at once.
  // (A host thread that won the race into run() leaves the new thread refused; stop waiting then.)
  while (state.loopThread.load() != state.dedicated.get_id()) {
    if (state.running.load() && state.loopThread.load() != std::thread::id()) break;
    std::this_thread::yield();
  }
}

void MainLoop::stop() {
  LoopState& state = loopState();
  detail::QueueCore& core = *DispatchQueue::main().core_;
  {
    std::lock_guard lock(core.mutex);
    state.stopRequested = true;
  }
  core.cv.notify_all();
  std::lock_guard guard(state.threadMutex);
  if (state.dedicated.joinable() && state.dedicated.get_id() != std::this_thread::get_id()) {
    state.dedicated.join();
  }
}

bool MainLoop::isMainThread() {
  std::thread::id loop = loopState().loopThread.load();
  if (loop == std::thread::id()) return isInitialThread();
  return loop == std::this_thread::get_id();
}

bool MainLoop::isRunning() { return loopState().running.load(); }

}  // namespace vernalo::platform
