#include "platform/foundation/ExitGate.hpp"

#include <array>
#include <cstdlib>

#include "platform/foundation/ProcessInfo.hpp"

namespace vernalo::platform {
namespace {

// The gates made, by index, for the exit handlers (which take no argument). Constant-initialised
// and never destroyed: read while the process exits.
std::atomic<ExitGate*> gates[ExitGate::kMaxGates] = {};
std::atomic<std::size_t> gateCount{0};

// The passes this thread holds, per gate: an exit begun on a thread in a call under a pass (a
// host's signal handler that calls exit, a completion that does) cannot wait for its own.
thread_local std::array<int, ExitGate::kMaxGates> heldHere{};

template <std::size_t I>
void closeGate() {
  if (ExitGate* gate = gates[I].load(std::memory_order_acquire)) gate->close();
}

template <std::size_t... I>
constexpr std::array<void (*)(), sizeof...(I)> closersFor(std::index_sequence<I...>) {
  return {&closeGate<I>...};
}
constexpr auto kClosers = closersFor(std::make_index_sequence<ExitGate::kMaxGates>());

std::size_t registerGate(ExitGate* gate) {
  const std::size_t index = gateCount.fetch_add(1);
  // A fixed handful of libraries: more gates is a programming error.
  if (index >= ExitGate::kMaxGates) std::abort();
  gates[index].store(gate, std::memory_order_release);
  return index;
}

}  // namespace

ExitGate::ExitGate(std::chrono::milliseconds longestWait)
    : index_(registerGate(this)), longestWait_(longestWait) {}

ExitGate::Pass ExitGate::enter() {
  // Counted before the closed flag is read, and the exit sets the flag before it reads the count
  // (both sequentially consistent): either this sees the gate closed, or the exit waits for it.
  held_.fetch_add(1);
  if (closed_.load()) {
    release();
    return Pass();
  }
  ++heldHere[index_];
  return Pass(this);
}

void ExitGate::Pass::drop() {
  if (ExitGate* gate = std::exchange(gate_, nullptr)) {
    --heldHere[gate->index_];
    gate->release();
  }
}

void ExitGate::release() {
  held_.fetch_sub(1);
  if (closed_.load()) {
    std::lock_guard lock(closingMutex_);
    released_.notify_all();
  }
}

void ExitGate::setAfterLibraryHandlers() {
  std::call_once(armed_, [this] {
    armedGeneration_.store(ProcessInfo::forkGeneration(), std::memory_order_release);
    std::atexit(kClosers[index_]);
  });
}

void ExitGate::wakeOnClosing(void (*wake)()) {
  const std::size_t slot = wakerCount_.fetch_add(1);
  if (slot >= kMaxWakers) std::abort();  // a fixed handful of loop kinds: a programming error
  wakers_[slot].store(wake, std::memory_order_release);
}

void ExitGate::close() {
  // In a child forked without exec the passes counted are its parent's threads', none of which
  // came along.
  if (ProcessInfo::forkGeneration() != armedGeneration_.load(std::memory_order_acquire)) return;
  closed_.store(true);
  for (auto& slot : wakers_) {
    if (auto* wake = slot.load(std::memory_order_acquire)) wake();
  }
  const int own = heldHere[index_];
  std::unique_lock lock(closingMutex_);
  const auto drained = [&] { return held_.load() <= own; };
  if (longestWait_ == kNoBound) {
    released_.wait(lock, drained);
  } else {
    released_.wait_for(lock, longestWait_, drained);
  }
}

}  // namespace vernalo::platform
