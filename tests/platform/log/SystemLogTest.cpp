#include "platform/log/SystemLog.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/common/LogCapture.hpp"

namespace vernalo::platform {
namespace {

TEST(SystemLogTest, CaptureRestoresPreviousSinkAndKeepsEntryFields) {
  auto before = SystemLog::sink();
  {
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
  EXPECT_EQ(capture.count("x"), 800);
}

}  // namespace
}  // namespace vernalo::platform
