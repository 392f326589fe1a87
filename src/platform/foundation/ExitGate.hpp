#pragma once
// A gate over one library whose exit clean-up can meet the SDK's threads. Some libraries free their
// shared state in exit handlers of their own (the text shaping library its language list and font
// functions; OpenSSL, when whoever initialised it first asked for it, its random generators,
// digests, providers and locks), while the SDK's threads may still be in a call into them. Each
// such library has one gate: every call into the library is made under a pass of its gate, and an
// exit handler set after the library's own (so that it runs before them: handlers run newest first)
// closes the gate. Closing wakes the gate's long holders (loops that hold a pass between their
// waits), then waits for every pass under way to be dropped; from then on no pass is given, and
// the SDK's callers go their safe way without the library (a fallback, a refused call, a transfer
// not started).
//
// Exit handlers run newest first, also those set while the exit runs: the library's handlers must
// therefore be set (by the uses that set them) before the gate is set, on a thread that does not
// race an exit already under way.
//
// A child forked without exec closes nothing at its exit: a pass its parent's threads held at the
// fork is counted, and none of them came along.
//
// Gates are objects of static storage that are never destroyed (threads use them while the process
// exits); a process has at most kMaxGates of them. Passes are lock-free to take and drop. Any
// thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <utility>

namespace vernalo::platform {

class ExitGate {
 public:
  // The libraries the SDK's threads may be in while the process exits.
  static constexpr std::size_t kMaxGates = 4;
  static constexpr auto kNoBound = std::chrono::milliseconds::max();

  // `longestWait` bounds the exit's wait for passes under way (a holder blocked in a host's
  // callback cannot answer); kNoBound waits for them whatever it takes (calls that always end).
  explicit ExitGate(std::chrono::milliseconds longestWait);
  ExitGate(const ExitGate&) = delete;
  ExitGate& operator=(const ExitGate&) = delete;

  // A use of the gate's library by this thread. Open unless the gate had closed (then the caller
  // must not call into the library). Dropping it ends the use; move-only; dropped on the thread
  // that took it.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&& other) noexcept {
      if (this != &other) {
        drop();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Pass() { drop(); }
    explicit operator bool() const { return gate_ != nullptr; }
    // Ends the use now (nothing when closed or already dropped).
    void drop();

   private:
    friend class ExitGate;
    explicit Pass(ExitGate* gate) : gate_(gate) {}
    ExitGate* gate_ = nullptr;
  };

  // A pass for a call into the library now: open unless the gate has closed.
  Pass enter();

  // Whether the exit has closed the gate (long holders end their use when they see it).
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  // Sets the exit handler that closes the gate, once per process (later calls do nothing). Call
  // right after the uses that set the library's own exit handlers.
  void setAfterLibraryHandlers();

  // Adds `wake`, run by the exit's closing before it waits: it wakes the loops that hold a pass
  // while they wait, so that they see closed() and drop it. Set once per kind of loop (at most
  // kMaxWakers per gate); it runs on the exiting thread and must not block.
  static constexpr std::size_t kMaxWakers = 4;
  void wakeOnClosing(void (*wake)());

  // Closes the gate: runs the wakers, then waits (bounded) until no pass but the calling thread's
  // own is held. Called by the exit handler; nothing in a forked child. Public for tests.
  void close();

 private:
  void release();

  const std::size_t index_;
  const std::chrono::milliseconds longestWait_;
  std::atomic<bool> closed_{false};
  std::atomic<int> held_{0};
  std::atomic<std::uint64_t> armedGeneration_{std::numeric_limits<std::uint64_t>::max()};
  std::once_flag armed_;
  std::atomic<void (*)()> wakers_[kMaxWakers] = {};
  std::atomic<std::size_t> wakerCount_{0};
  // Only the closing exit and the drops after it take these.
  std::mutex closingMutex_;
  std::condition_variable released_;
};

}  // namespace vernalo::platform
