/*
 * Checks ThreadSnapshot against threads whose state is known: some parked in a named function, one
 * with its signals blocked, one running a queue's block. A test calls prepare, starts its threads,
 * calls take on its own thread, and compares the listing with the kernel's thread ids and with
 * function names looked up in this program's file. The request tests also change the dispositions
 * of the real-time signals, which the whole process shares, and put them back before they end.
 */
#include "platform/crash/ThreadSnapshot.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash/ElfImage.hpp"
#include "platform/crash/LoadedObject.hpp"
#include "platform/crash/RawCrashReport.hpp"
#include "platform/dispatch/DispatchQueue.hpp"

namespace vernalo::platform {
namespace {

// The kernel's thread id, the same number that names the thread's directory under /proc/self/task.
pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Threads that wait in a function of their own until released.
class Parked {
 public:
  // Joins before the members go, because the parked threads still use the mutex and the condition
  // variable.
  ~Parked() {
    {
      // Set under the mutex, so a thread cannot test the flag, miss the change and then sleep
      // through the notification.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }

  // A thread named `name`; `deaf` blocks every signal, so it cannot answer.
  pid_t start(const std::string& name, bool deaf) {
    std::promise<pid_t> started;
    auto tid = started.get_future();
    threads_.emplace_back([this, name, deaf, &started] { park(name, deaf, started); });
    // Returns only once the thread has its name and signal mask and is inside park, so a snapshot
    // taken afterwards finds all three in place.
    return tid.get();
  }

  // Kept out of line so that the stack has a frame of its own for namesFunction to find.
  __attribute__((noinline)) void park(const std::string& name, bool deaf,
                                      std::promise<pid_t>& started) {
    // Linux takes at most 15 bytes here and refuses a longer name, leaving the old one.
    // "snap-listening" has 14.
    pthread_setname_np(pthread_self(), name.c_str());
    if (deaf) {
      sigset_t all;
      sigfillset(&all);
      pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    std::unique_lock lock(mutex_);
    started.set_value(currentTid());
    wake_.wait(lock, [this] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  bool released_ = false;
  std::vector<std::thread> threads_;
};

// The ids of all threads of the process as the kernel lists them, one directory per thread.
std::set<pid_t> tasksNow() {
  std::set<pid_t> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tids.insert(std::stoi(entry.path().filename().string()));
  }
  return tids;
}

// Whether a frame of `thread` lies in a function of this program whose name holds `function`.
bool namesFunction(const ThreadSnapshot::Thread& thread, const std::string& function) {
  // The address of any function of this program would do; it only serves to find the program's
  // path and load bias.
  auto self = test::LoadedObject::holding(reinterpret_cast<const void*>(&tasksNow));
  auto image = self ? ElfImage::openFile(self->path) : std::nullopt;
  if (!image) return false;
  for (int i = 0; i < thread.frameCount; ++i) {
    // Frames after the first hold return addresses, which point behind the call. If a call is the
    // last instruction of a function ending at 0x1020, the return address 0x1020 already belongs
    // to the next function, while 0x101f still finds the caller. Frame 0 is the exact position and
    // stays as it is.
    const std::uint64_t offset = thread.frames[i] - self->bias - (i > 0 ? 1 : 0);
    auto name = image->functionAt(offset);
    if (name && RawCrashReport::demangle(*name).find(function) != std::string::npos) return true;
  }
  return false;
}

TEST(ThreadSnapshotTest, ListsEveryThreadWithItsNameLabelAndStack) {
  ASSERT_TRUE(ThreadSnapshot::prepare());
  ASSERT_NE(ThreadSnapshot::answeringSignal(), 0);

  Parked parked;
  const pid_t listening = parked.start("snap-listening", false);
  const pid_t deaf = parked.start("snap-deaf", true);
  auto queue = DispatchQueue::create("qx.snapshot.queue", QueueKind::serial, Qos::utility);
  // Serial queues share a pool of threads: a thread carries the queue's label while one of its
  // blocks runs, so the block stays until the snapshot is taken.
  std::promise<pid_t> queueThread;
  std::promise<void> snapshotTaken;
  std::shared_future<void> taken = snapshotTaken.get_future().share();
  queue->async([&queueThread, taken] {
    queueThread.set_value(currentTid());
    taken.wait();
  });
  // Waits until the block runs, so the worker thread carries the queue's label by now.
  const pid_t worker = queueThread.get_future().get();

  // Taken after every thread of the test has started and right before the snapshot. A thread that
  // starts or ends in between would make the two sets differ.
  const std::set<pid_t> before = tasksNow();
  const ThreadSnapshot::Listing* listing = ThreadSnapshot::take(nullptr);
  // Lets the queue's block finish before the first assertion that can leave the test.
  snapshotTaken.set_value();
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->unlisted, 0);

  std::set<pid_t> listed;
  int crashed = 0;
  for (int i = 0; i < listing->count; ++i) {
    const ThreadSnapshot::Thread& thread = listing->threads[i];
    if (thread.gone) continue;
    listed.insert(thread.tid);
    const std::string name(thread.name, thread.nameLength);
    const std::string label(thread.label, thread.labelLength);
    SCOPED_TRACE(name);
    // The calling thread takes the place of the crashed one, so its stack must show this test's
    // own body.
    if (thread.crashed) {
      ++crashed;
      EXPECT_EQ(thread.tid, currentTid());
      EXPECT_FALSE(thread.interrupted) << "taken from the caller, not from a signal";
      EXPECT_TRUE(namesFunction(thread, "ListsEveryThreadWithItsNameLabelAndStack"));
    } else if (thread.tid == listening) {
      EXPECT_EQ(name, "snap-listening");
      EXPECT_TRUE(thread.answered);
      EXPECT_TRUE(thread.interrupted);
      EXPECT_TRUE(namesFunction(thread, "Parked::park"));
    } else if (thread.tid == deaf) {
      EXPECT_EQ(name, "snap-deaf");
      EXPECT_FALSE(thread.answered) << "listed all the same";
    } else if (thread.tid == worker) {
      // The label has 17 bytes, so the thread's name loses the first two, "qx", and keeps the 15
      // that follow.
      EXPECT_TRUE(thread.answered);
      EXPECT_EQ(label, "qx.snapshot.queue");
      EXPECT_EQ(name, ".snapshot.queue") << "the label's end: the kernel keeps 15 bytes";
    }
  }
  EXPECT_EQ(crashed, 1);
  EXPECT_EQ(listed, before) << "every thread of the process, once";
}

// ---- the signal a capture asks with, as the host left the reserved one ----

std::atomic<int> gHostRuns{0};

const sigset_t kNoneBlocked = [] {
  sigset_t none;
  sigemptyset(&none);
  return none;
}();

// Only counts. An atomic, because a signal handler may run on any thread and must not take a lock.
void hostHandler(int, siginfo_t*, void*) { gHostRuns.fetch_add(1); }

// SA_SIGINFO selects the three-argument handler, so sa_sigaction is the member to set here, and
// sa_handler in plainAction.
struct sigaction hostAction() {
  struct sigaction host {};
  host.sa_sigaction = &hostHandler;
  host.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&host.sa_mask);
  return host;
}

struct sigaction plainAction(void (*handler)(int)) {
  struct sigaction plain {};
  plain.sa_handler = handler;
  sigemptyset(&plain.sa_mask);
  return plain;
}

// A null new action makes sigaction only read the current one.
struct sigaction dispositionOf(int signal) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current;
}

// The two handler members may share storage, so they can be compared only once both sides agree on
// SA_SIGINFO. Masks and other flags are left out of the comparison.
bool sameDisposition(const struct sigaction& a, const struct sigaction& b) {
  const bool info = (a.sa_flags & SA_SIGINFO) != 0;
  if (info != ((b.sa_flags & SA_SIGINFO) != 0)) return false;
  return info ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
}

TEST(ThreadSnapshotRequestTest, AsksOnlyThroughItsOwnHandlerAndNeverRunsTheHosts) {
  ASSERT_TRUE(ThreadSnapshot::prepare());
  ASSERT_NE(ThreadSnapshot::answeringSignal(), 0);
  // Read while the package's handler is installed; later rows compare whichever signal was chosen
  // with it.
  const struct sigaction ours = dispositionOf(ThreadSnapshot::answeringSignal());

  struct Row {
    const char* name;
    // What the host puts on the reserved signal after the install; null: nothing.
    const struct sigaction* hosts;
    // The crashed thread blocks every real-time signal but the lowest free one.
    bool blocksAllButLowest;
  };
  const struct sigaction host = hostAction();
  const struct sigaction ignored = plainAction(SIG_IGN);
  const struct sigaction fallback = plainAction(SIG_DFL);
  const Row rows[] = {
      {"the package's handler in place", nullptr, false},
      {"the host's handler", &host, false},
      {"SIG_IGN", &ignored, false},
      // Free again: it may be taken back, as the highest free signal.
      {"SIG_DFL", &fallback, false},
      {"the host's handler, the others blocked", &host, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gHostRuns.store(0);
    // Read anew for each row, since the row before may have moved the reservation to another
    // signal.
    const int reserved = ThreadSnapshot::answeringSignal();
    ASSERT_NE(reserved, 0);
    if (row.hosts != nullptr) sigaction(reserved, row.hosts, nullptr);
    // The free signals (default disposition) as the row leaves them.
    std::vector<int> free;
    // Runs downwards, so front() is the highest free signal and back() the lowest. In the SIG_DFL
    // row the reserved signal itself counts as free.
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
      if (sameDisposition(dispositionOf(signal), fallback)) free.push_back(signal);
    }
    ASSERT_FALSE(free.empty());
    sigset_t blocked = kNoneBlocked;
    if (row.blocksAllButLowest) {
      for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&blocked, signal);
      sigdelset(&blocked, free.back());
    }
    // Suppose 64 is reserved and all other real-time signals are free. The host's handler on 64
    // moves the choice to 63; SIG_IGN on 63 then moves it back to 64, which the cleanup below has
    // freed; SIG_DFL on 64 leaves 64 the highest free one; the last row can only take the lowest.
    const int expected =
        row.hosts == nullptr ? reserved : (row.blocksAllButLowest ? free.back() : free.front());

    Parked parked;
    const pid_t listening = parked.start("snap-asked", false);
    const int signal = ThreadSnapshot::requestSignal(blocked);
    ASSERT_NE(signal, 0);
    EXPECT_EQ(signal, expected) << "reserved " << reserved;
    EXPECT_EQ(ThreadSnapshot::answeringSignal(), signal) << "reserved from now on";
    EXPECT_TRUE(sameDisposition(dispositionOf(signal), ours)) << "the package's handler";
    const ThreadSnapshot::Listing* listing = ThreadSnapshot::take(nullptr);
    ASSERT_NE(listing, nullptr);
    bool found = false;
    for (int i = 0; i < listing->count; ++i) {
      const ThreadSnapshot::Thread& thread = listing->threads[i];
      if (thread.tid != listening) continue;
      found = true;
      EXPECT_TRUE(thread.answered);
      EXPECT_TRUE(namesFunction(thread, "Parked::park"));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(gHostRuns.load(), 0) << "the host's handler ran";
    if (row.hosts != nullptr) {
      // If the same signal was taken back, the package's handler is on it again; otherwise what
      // the host installed must be untouched.
      EXPECT_TRUE(sameDisposition(dispositionOf(reserved), signal == reserved ? ours : *row.hosts))
          << "the host's disposition stays";
    }
    // Frees the signal the host had taken, so the next row starts with only the current
    // reservation in use.
    if (signal != reserved) sigaction(reserved, &fallback, nullptr);
  }
}

TEST(ThreadSnapshotRequestTest, WithEverySignalTheHostsTheThreadsAreListedWithoutStacks) {
  ASSERT_TRUE(ThreadSnapshot::prepare());
  const int reserved = ThreadSnapshot::answeringSignal();
  ASSERT_NE(reserved, 0);
  gHostRuns.store(0);
  // Indexed by signal - SIGRTMIN, which the restoring loop below relies on.
  std::vector<struct sigaction> before;
  const struct sigaction host = hostAction();
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    before.push_back(dispositionOf(signal));
    // Covers the reserved signal too, so none is left to ask with.
    sigaction(signal, &host, nullptr);
  }
  Parked parked;
  const pid_t listening = parked.start("snap-unasked", false);
  const pid_t crashedTid = currentTid();
  // Zero means no signal could be had. The snapshot is taken all the same, and must list the
  // threads without asking them.
  EXPECT_EQ(ThreadSnapshot::requestSignal(kNoneBlocked), 0);
  const ThreadSnapshot::Listing* listing = ThreadSnapshot::take(nullptr);
  ASSERT_NE(listing, nullptr);
  std::set<pid_t> listed;
  for (int i = 0; i < listing->count; ++i) {
    const ThreadSnapshot::Thread& thread = listing->threads[i];
    listed.insert(thread.tid);
    if (thread.tid == crashedTid) {
      // The caller records its own stack and needs no signal for that.
      EXPECT_TRUE(thread.answered);
      continue;
    }
    EXPECT_FALSE(thread.answered) << thread.tid;
    if (thread.tid == listening) {
      EXPECT_EQ(std::string(thread.name, thread.nameLength), "snap-unasked");
    }
  }
  EXPECT_TRUE(listed.contains(listening));
  EXPECT_EQ(gHostRuns.load(), 0) << "the host's handler ran";
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    EXPECT_TRUE(sameDisposition(dispositionOf(signal), host)) << signal;
    // Checks and restores in one pass. This also puts the package's handler back on the reserved
    // signal, which the last expectation depends on.
    sigaction(signal, &before[static_cast<std::size_t>(signal - SIGRTMIN)], nullptr);
  }
  EXPECT_EQ(ThreadSnapshot::requestSignal(kNoneBlocked), reserved) << "the host gave it back";
}

}  // namespace
}  // namespace vernalo::platform
