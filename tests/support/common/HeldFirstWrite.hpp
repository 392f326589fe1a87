#pragma once
// Holds the first file write made through a FaultyFileSystem from now on until the test lets it go,
// so that a test acts while a writer is inside its write (readers must not wait for it, say).
//
//   HeldFirstWrite held(*disk);
//   std::thread writing([&] { store.set("k", "v"); });
//   held.waitUntilHeld();
//   ...                        // what must not wait for the write
//   held.release();
//
// Released at the latest when it goes, so a failing test never leaves a writer held.

#include <atomic>
#include <future>
#include <memory>

#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {

class HeldFirstWrite {
 public:
  explicit HeldFirstWrite(FaultyFileSystem& disk) {
    disk.beforeEachWrite([state = state_] {
      if (!state->first.exchange(false)) return;
      state->entered.set_value();
      state->released.wait();
    });
  }
  ~HeldFirstWrite() { release(); }
  HeldFirstWrite(const HeldFirstWrite&) = delete;
  HeldFirstWrite& operator=(const HeldFirstWrite&) = delete;

  // Returns once a writer is held.
  void waitUntilHeld() { entered_.wait(); }
  // Lets the held writer (and every later one) go. Idempotent.
  void release() {
    if (!state_->releasedOnce.exchange(true)) state_->release.set_value();
  }

 private:
  struct State {
    std::atomic<bool> first{true};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> releasedOnce{false};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::future<void> entered_ = state_->entered.get_future();
};

}  // namespace vernalo::testing
