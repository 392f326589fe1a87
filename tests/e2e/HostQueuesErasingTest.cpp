// A host whose own serial queues, more of them than the queues' pool has threads (64 in all), each
// ask for the screen-recording erasure while the main thread is busy, and whose main thread then
// calls into the SDK (which waits there for a serial queue of its own): everything ends, and each
// erasure returns once the stored records are gone. The erasure waits for the main thread and the
// record store's queue in waits the pool knows of, and a thread that waits for a serial queue
// nobody runs runs it itself, so neither the main thread nor the store's queue is left waiting for
// a pool thread the waiters hold: also when the host's queues themselves wait for the main thread.
//
// Each case runs in a process of its own (this program again, running only the child test below
// with the case in its environment): the public API takes its sandbox root once per process, and
// a hung run cannot be ended from inside. The child's bounded wait reports a hang as a failure;
// the parent's limit is the backstop.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vernalo/VernaloSDK.hpp>
#include <vernalo/platform/dispatch/DispatchQueue.hpp>

#include "PublicApiSupport.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRootVariable = "VERNALO_ERASING_ROOT";
constexpr const char* kCallVariable = "VERNALO_ERASING_CALL";
constexpr const char* kWaitVariable = "VERNALO_ERASING_WAIT";
// The queues' pool has at most this many threads (its stated ceiling).
constexpr int kPoolThreads = 64;
constexpr int kHostQueues = kPoolThreads + 16;
// Long past what the run takes at any load; only a hang reaches it.
constexpr auto kHangBound = std::chrono::seconds(60);

// Counts up; waits for a count. Any thread.
class Counter {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  bool waitFor(int count, std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// What the child writes once every queue and the main thread ended.
constexpr const char* kEveryoneEnded = "every queue and the main thread ended";

[[noreturn]] void reportHang(const char* what) {
  // Threads are stuck for good: no destructor may wait for them.
  std::fprintf(stderr, "HANG: %s\n", what);
  std::fflush(stderr);
  std::_Exit(3);
}

// The child: the host's queues erase while the main thread is held, then the main thread makes
// the call the case names.
TEST(HostQueuesErasingChild, EveryQueueAndTheMainThreadEnd) {
  const char* root = std::getenv(kRootVariable);
  if (root == nullptr) GTEST_SKIP() << "run by HostQueuesErasing, in a process of its own";
  const std::string call = std::getenv(kCallVariable);
  // The erasure, or the host's own sync onto the main queue: the same wait as the erasure's was.
  const bool hostSync = std::string(std::getenv(kWaitVariable)) == "main sync";
  test::TestCollector collector;
  collector.answer("/sdk/sessions", test::ScriptedAnswer::reply(
                                        200, test::startAnswer("tok-erasing", "ses-erasing")));
  VernaloHost::setSandboxRoot(root);
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();
  auto& sdk = Vernalo::shared();

  Counter erasing;
  Counter erased;
  // A stored record that every erasure must have deleted by the time it returns.
  const fs::path records =
      fs::path(root) / "Library" / "Application Support" / "screenrecording" / "records";
  fs::create_directories(records);
  const fs::path planted = records / "rec_0190a000-0000-7000-8000-000000000011.json";
  std::ofstream(planted) << "{}";
  std::atomic<int> returnedBeforeErased{0};
  std::promise<void> mainDone;
  // The main thread is busy until as many erasures are under way as the pool has threads (each
  // one's queue holds a pool thread until its block returns), then calls into the SDK.
  platform::DispatchQueue::main().async([&] {
    if (!erasing.waitFor(kPoolThreads, kHangBound)) reportHang("the host's queues never started");
    if (call == "startCrashReporting") {
      sdk.startCrashReporting();
    } else {
      sdk.start(configFor("key-erasing", collector.baseUrl()), std::nullopt, {});
    }
    mainDone.set_value();
  });
  std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
  for (int i = 0; i < kHostQueues; ++i) {
    queues.push_back(platform::DispatchQueue::create("host.erasing." + std::to_string(i)));
    queues.back()->async([&] {
      erasing.add();
      if (hostSync) {
        platform::DispatchQueue::main().sync([] {});
      } else {
        sdk.clearScreenRecordings();
        if (fs::exists(planted)) ++returnedBeforeErased;
      }
      erased.add();
    });
  }

  if (mainDone.get_future().wait_for(kHangBound) != std::future_status::ready) {
    reportHang("the main thread waits for ever in its call");
  }
  if (!erased.waitFor(kHostQueues, kHangBound)) reportHang("a host queue never ended its erasure");
  EXPECT_EQ(returnedBeforeErased.load(), 0) << "erasures returned before the records were gone";
  // The main queue and a serial queue still serve.
  std::promise<void> served;
  queues.front()->async(
      [&] { platform::DispatchQueue::main().async([&] { served.set_value(); }); });
  if (served.get_future().wait_for(kHangBound) != std::future_status::ready) {
    reportHang("the queues no longer serve");
  }
  if (call == "start") {
    std::promise<void> stopped;
    sdk.stop([&] { stopped.set_value(); });
    if (stopped.get_future().wait_for(kHangBound) != std::future_status::ready) {
      reportHang("the stop never ended");
    }
  }
  // Everything ended. The process leaves at once: what the SDK still has on its way (a start's
  // answer) must not meet the process's own exit-time clean-up of the libraries it uses.
  if (!::testing::Test::HasFailure()) {
    std::fprintf(stderr, "%s\n", kEveryoneEnded);
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

TEST(HostQueuesErasing, MoreQueuesThanPoolThreadsEraseWhileTheMainThreadCallsIn) {
  const fs::path base =
      fs::temp_directory_path() / ("vernalo-erasing-" + std::to_string(::getpid()));
  struct Row {
    const char* wait;  // what each host queue does
    const char* call;  // what the main thread then calls
  };
  const Row rows[] = {{"erasure", "startCrashReporting"},
                      {"erasure", "start"},
                      {"main sync", "startCrashReporting"}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.wait) + " / " + row.call);
    const fs::path root = base / std::to_string(++n);
    fs::create_directories(root);
    const fs::path log = base / (std::to_string(n) + ".log");
    const int status = runThisProgram(
        "HostQueuesErasingChild.*",
        {std::string(kRootVariable) + "=" + root.string(),
         std::string(kCallVariable) + "=" + row.call, std::string(kWaitVariable) + "=" + row.wait},
        log, std::chrono::seconds(150));
    const std::string output = contentOf(log);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("HANG"), std::string::npos) << output;
    EXPECT_NE(output.find(kEveryoneEnded), std::string::npos) << output;
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace vernalo::testing
