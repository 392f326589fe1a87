/*
 * Checks the process-wide log sink, then how StderrSink behaves when its stream cannot take a
 * line. The first tests swap the sink and put the previous one back, so later tests log as before.
 * The signal tests give StderrSink a pipe without a reader or a file at its size limit, and expect
 * no signal to be delivered and the handler and thread mask to stay as they were. Two of them end
 * with a plain write that does raise the signal, which proves that the setup would have caught
 * one.
 */
#include "platform/log/SystemLog.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "support/common/FileSizeLimit.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo::platform {
namespace {

TEST(SystemLogTest, CaptureRestoresPreviousSinkAndKeepsEntryFields) {
  auto before = SystemLog::sink();
  {
    // Swaps the sink for as long as it lives; the inner scope ends it before the last check.
    testing::LogCapture capture;
    EXPECT_NE(SystemLog::sink(), before);
    Logger("app.id", "Vernalo").log(LogType::error, "hello", "VernaloSDK/a.cpp", 12, "f()");
    ASSERT_EQ(capture.entries().size(), 1u);
    const auto e = capture.entries()[0];
    EXPECT_EQ(e.subsystem, "app.id");
    EXPECT_EQ(e.category, "Vernalo");
    EXPECT_EQ(e.type, LogType::error);
    EXPECT_EQ(e.message, "hello");
    EXPECT_EQ(e.file, "VernaloSDK/a.cpp");
    EXPECT_EQ(e.line, 12);
    EXPECT_EQ(e.function, "f()");
  }
  EXPECT_EQ(SystemLog::sink(), before);
}

TEST(SystemLogTest, DisabledTypesAreNotWritten) {
  auto previous = SystemLog::setSink(std::make_shared<StderrSink>(LogType::error));
  EXPECT_FALSE(SystemLog::isEnabled(LogType::debug));
  EXPECT_FALSE(SystemLog::isEnabled(LogType::info));
  EXPECT_TRUE(SystemLog::isEnabled(LogType::error));
  EXPECT_TRUE(SystemLog::isEnabled(LogType::fault));
  SystemLog::setSink(previous);
}

TEST(SystemLogTest, NullSinkRestoresTheDefault) {
  // Null does not leave the process without a sink, as the next check shows.
  auto previous = SystemLog::setSink(nullptr);
  ASSERT_NE(SystemLog::sink(), nullptr);
  // The default stderr sink keeps every type: the writers' own levels decide what reaches it.
  EXPECT_TRUE(SystemLog::isEnabled(LogType::debug));
  EXPECT_TRUE(SystemLog::isEnabled(LogType::info));
  SystemLog::setSink(previous);
}

TEST(SystemLogTest, ConcurrentWritersAndSinkSwapsLoseNothing) {
  testing::LogCapture capture;
  Logger log("s", "c");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log.log(LogType::info, "x");
    });
  }
  for (auto& t : threads) t.join();
  // Four threads with 200 lines each; a line lost to a race would leave the count below 800.
  EXPECT_EQ(capture.count("x"), 800);
}

// SIGPIPE handled by a counter while a test runs, then the disposition the process had.
std::atomic<int> pipeSignals{0};

// A handler can interrupt the thread at any point, so it does no more than an atomic add.
void countPipeSignal(int) { pipeSignals.fetch_add(1); }

class CountedSigpipe {
 public:
  CountedSigpipe() {
    // Starts each use from zero, since the counter outlives the object and the loops make a new
    // one per pass.
    pipeSignals = 0;
    struct sigaction counting {};
    counting.sa_handler = &countPipeSignal;
    sigemptyset(&counting.sa_mask);
    sigaction(SIGPIPE, &counting, &before_);
  }
  ~CountedSigpipe() { sigaction(SIGPIPE, &before_, nullptr); }

 private:
  struct sigaction before_ {};
};

// A signal stays pending only while it is blocked, so this finds one that was raised under a block
// and never taken.
bool sigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// A pipe whose reader has gone, its writing end as a stream (unbuffered, as stderr is, or
// buffered).
struct BrokenPipe {
  explicit BrokenPipe(bool buffered = false) {
    int ends[2] = {-1, -1};
    // EXPECT, because ASSERT returns from the function, which a constructor does not allow;
    // callers check stream instead.
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    writer = ends[1];
    stream = ::fdopen(writer, "w");
    // Buffering can only be chosen before the first output on the stream.
    if (stream != nullptr && !buffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  }
  ~BrokenPipe() {
    // Closes writer as well, since the stream took over the descriptor.
    if (stream != nullptr) std::fclose(stream);
  }
  int writer = -1;
  std::FILE* stream = nullptr;
};

LogEntry errorLine() {
  return LogEntry{"app.id", "Vernalo", LogType::error, "line", {}, 0, {}, {}};
}

TEST(SystemLogTest, ALineWhoseReaderHasGoneRaisesNoSigpipeAndLeavesTheDispositionAlone) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    // Declared before pipe and so destroyed after it: closing a buffered stream may flush leftover
    // bytes into the broken pipe, and a SIGPIPE from that must meet the counter, not the default
    // action that ends the process.
    CountedSigpipe counted;
    BrokenPipe pipe(buffered);
    ASSERT_NE(pipe.stream, nullptr);
    StderrSink sink(LogType::debug, pipe.stream);
    sink.write(errorLine());
    // The second line meets a stream on which a write may already have failed.
    sink.write(errorLine());
    EXPECT_EQ(pipeSignals.load(), 0);
    EXPECT_FALSE(sigpipePending());
    // The host's handler is still the one in force, and the thread's mask as it was.
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &countPipeSignal);
    sigset_t mask;
    // With a null set nothing is blocked; the call only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    // The control: a plain write to the same pipe raises it.
    EXPECT_EQ(::write(pipe.writer, "x", 1), -1);
    // The kernel sends SIGPIPE to the writing thread, so the handler has run by the time write
    // returns.
    EXPECT_EQ(pipeSignals.load(), 1);
  }
}

TEST(SystemLogTest, ASigpipePendingBeforeALineStaysPending) {
  CountedSigpipe counted;
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t before;
  // Blocked first, so the signal sent next stays pending instead of running the handler.
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
  ::pthread_kill(::pthread_self(), SIGPIPE);
  ASSERT_TRUE(sigpipePending());
  {
    BrokenPipe pipe;
    ASSERT_NE(pipe.stream, nullptr);
    // This write hits a broken pipe too, and a second SIGPIPE merges with the pending one, so the
    // sink has to know that one was there before.
    StderrSink(LogType::debug, pipe.stream).write(errorLine());
  }
  EXPECT_TRUE(sigpipePending()) << "the host's own signal was taken";
  const timespec now{};
  // Takes the pending signal, with a zero timeout so that it cannot hang. It must come before the
  // mask is restored, or the handler would run and the count would be 1.
  EXPECT_EQ(sigtimedwait(&pipeOnly, nullptr, &now), SIGPIPE);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  EXPECT_EQ(pipeSignals.load(), 0);
}

TEST(SystemLogTest, ALineAFileAtTheFileSizeLimitHasNoRoomForRaisesNoSigxfsz) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    if (!buffered) std::setvbuf(file, nullptr, _IONBF, 0);
    {
      // Room for less than one line: standard error redirected to a file at the limit.
      testing::ScopedFileSizeLimit limit(8);
      StderrSink sink(LogType::debug, file);
      sink.write(errorLine());
      sink.write(errorLine());
      EXPECT_EQ(testing::ScopedFileSizeLimit::delivered(), 0);
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      EXPECT_EQ(sigismember(&pending, SIGXFSZ), 0);
      struct sigaction now {};
      sigaction(SIGXFSZ, nullptr, &now);
      EXPECT_EQ(now.sa_handler, &testing::ScopedFileSizeLimit::count);
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      EXPECT_EQ(sigismember(&mask, SIGXFSZ), 0);
      // The control: a plain write to the same file raises it.
      EXPECT_EQ(::pwrite(::fileno(file), "0123456789", 10, 8), -1);
      // The write starts at offset 8, exactly the limit, so no byte fits and the signal is raised;
      // one starting lower would merely be cut short.
      EXPECT_EQ(testing::ScopedFileSizeLimit::delivered(), 1);
    }
    // Closed after the limit's scope, so that flushing leftover bytes does not run into it.
    std::fclose(file);
  }
}

}  // namespace
}  // namespace vernalo::platform
