#include "platform/crash/ThreadSnapshot.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Threads that wait in a function of their own until released.
class Parked {
 public:
  ~Parked() {
    {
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
    return tid.get();
  }

  __attribute__((noinline)) void park(const std::string& name, bool deaf,
                                      std::promise<pid_t>& started) {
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
  bool released_ = false;
  std::vector<std::thread> threads_;
};

std::set<pid_t> tasksNow() {
  std::set<pid_t> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tids.insert(std::stoi(entry.path().filename().string()));
  }
  return tids;
}

// Whether a frame of `thread` lies in a function of this program whose name holds `function`.
bool namesFunction(const ThreadSnapshot::Thread& thread, const std::string& function) {
  auto self = test::LoadedObject::holding(reinterpret_cast<const void*>(&tasksNow));
  auto image = self ? ElfImage::openFile(self->path) : std::nullopt;
  if (!image) return false;
  for (int i = 0; i < thread.frameCount; ++i) {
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
  const pid_t worker = queueThread.get_future().get();

  const std::set<pid_t> before = tasksNow();
  const ThreadSnapshot::Listing* listing = ThreadSnapshot::take(nullptr);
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
      EXPECT_TRUE(thread.answered);
      EXPECT_EQ(label, "qx.snapshot.queue");
      EXPECT_EQ(name, ".snapshot.queue") << "the label's end: the kernel keeps 15 bytes";
    }
  }
  EXPECT_EQ(crashed, 1);
  EXPECT_EQ(listed, before) << "every thread of the process, once";
}

}  // namespace
}  // namespace vernalo::platform
