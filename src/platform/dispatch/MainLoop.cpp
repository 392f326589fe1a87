#include "platform/dispatch/MainLoop.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchInternal.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/dispatch/ThreadQueueLabel.hpp"

namespace vernalo::platform {

namespace {

struct LoopState {
  std::atomic<std::thread::id> loopThread{};
  std::atomic<bool> running{false};
  std::atomic<bool> everRan{false};
  // Under the main queue's mutex: a stop() not yet taken by a loop, and whether the loop the
  // dedicated thread was started for has begun serving (or declined to). `settled` is announced
  // on `settledCv`.
  bool stopRequested = false;
  bool dedicatedSettled = false;
  std::condition_variable settledCv;
  std::mutex threadMutex;  // guards `dedicated`
  std::thread dedicated;
};

LoopState& loopState() {
  static LoopState* const state = new LoopState();  // never destroyed
  return *state;
}

// Set on the dedicated main thread, which never waits for itself to end.
thread_local bool tlsDedicated = false;

bool isInitialThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

}  // namespace

void MainLoop::serve(bool dedicated) {
  LoopState& state = loopState();
  detail::QueueCore& core = *DispatchQueue::main().core_;
  std::unique_lock lock(core.mutex);
  // The dedicated thread's starter waits until this loop has either begun or declined to.
  auto settle = [&] {
    if (!dedicated) return;
    state.dedicatedSettled = true;
    state.settledCv.notify_all();
  };
  if (state.running.load()) {
    settle();
    lock.unlock();
    detail::logError("MainLoop::run() refused: a main loop already runs");
    return;
  }
  if (state.stopRequested) {
    // A stop() that came before this loop: taken here, so it is not lost.
    state.stopRequested = false;
    settle();
    return;
  }
  state.loopThread.store(std::this_thread::get_id());
  noteThreadQueueLabel(core.label);
  state.running.store(true);
  state.everRan.store(true);
  settle();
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
  state.stopRequested = false;
  state.running.store(false);
  state.loopThread.store(std::thread::id());
  noteThreadQueueLabel({});
}

void MainLoop::run() { serve(false); }

void MainLoop::startThread() {
  LoopState& state = loopState();
  std::lock_guard guard(state.threadMutex);
  if (state.running.load()) return;
  if (state.dedicated.joinable()) state.dedicated.join();
  detail::QueueCore& core = *DispatchQueue::main().core_;
  std::unique_lock lock(core.mutex);
  state.dedicatedSettled = false;
  state.dedicated = std::thread([] {
    pthread_setname_np(pthread_self(), "vernalo.main");
    tlsDedicated = true;
    serve(true);
  });
  // Return only once the new thread is the main thread, so isMainThread() is right at once (or once
  // it has declined: another loop won the race into run(), or an earlier stop() was pending).
  state.settledCv.wait(lock, [&] { return state.dedicatedSettled; });
}

void MainLoop::stop() {
  LoopState& state = loopState();
  detail::QueueCore& core = *DispatchQueue::main().core_;
  {
    std::lock_guard lock(core.mutex);
    state.stopRequested = true;
  }
  core.cv.notify_all();
  // (On the dedicated thread itself, taking threadMutex could wait on another stop() that is
  // joining this very thread.)
  if (tlsDedicated) return;
  std::lock_guard guard(state.threadMutex);
  if (state.dedicated.joinable()) state.dedicated.join();
}

bool MainLoop::isMainThread() {
  std::thread::id loop = loopState().loopThread.load();
  if (loop == std::thread::id()) return isInitialThread();
  return loop == std::this_thread::get_id();
}

bool MainLoop::isRunning() { return loopState().running.load(); }

bool MainLoop::hasEverRun() { return loopState().everRan.load(); }

}  // namespace vernalo::platform
