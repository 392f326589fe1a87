#include "core/log/SdkLogger.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.hpp"
#include "support/LogCapture.hpp"

namespace vernalo {
namespace {

using platform::LogType;

SdkLogger* const kAll[] = {&logger, &le, &ls, &la, &lc, &lt, &ll, &lp, &lr, &ln};

// Restores every logger's level after a test.
class SdkLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 10; ++i) saved_[i] = kAll[i]->logLevel();
  }
  void TearDown() override {
    for (int i = 0; i < 10; ++i) kAll[i]->setLogLevel(saved_[i]);
    platform::Bundle::setMain(nullptr);
  }
  LogLevel saved_[10]{};
};

TEST_F(SdkLoggerTest, LevelsAtCreation) {
  const LogLevel expected[] = {LogLevel::info,  LogLevel::error, LogLevel::info, LogLevel::info,
                               LogLevel::info,  LogLevel::error, LogLevel::info, LogLevel::info,
                               LogLevel::error, LogLevel::info};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(kAll[i]->logLevel(), expected[i]) << i;
}

TEST_F(SdkLoggerTest, LevelTableDecidesWhatIsWritten) {
  // threshold x message level: written when threshold <= message level (plain integers).
  for (int threshold = -1; threshold <= 5; ++threshold) {
    SdkLogger log(static_cast<LogLevel>(threshold));
    for (int level = 0; level <= 4; ++level) {
      EXPECT_EQ(log.isEnabled(static_cast<LogLevel>(level)), threshold <= level)
          << threshold << " " << level;
    }
  }
  testing::LogCapture capture;
  SdkLogger log(LogLevel::warning);
  log.verbose("v");
  log.debug("d");
  log.info("i");
  log.warning("w");
  log.error("e");
  ASSERT_EQ(capture.entries().size(), 2u);
  EXPECT_NE(capture.lines()[0].find("[SDK] w "), std::string::npos);
  EXPECT_NE(capture.lines()[1].find("[SDK] e "), std::string::npos);
}

TEST_F(SdkLoggerTest, SystemLogTypeByLevel) {
  testing::LogCapture capture;
  SdkLogger log(LogLevel::verbose);
  for (int level = 0; level <= 4; ++level) log.log("m", static_cast<LogLevel>(level));
  const LogType expected[] = {LogType::debug, LogType::debug, LogType::info, LogType::error,
                              LogType::error};
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(entries[i].type, expected[i]) << i;
}

TEST_F(SdkLoggerTest, CapturedLineFormat) {
  testing::LogCapture capture;
  platform::Bundle::setMain(platform::Bundle::withoutInfoDictionary());
  SdkLogger log(LogLevel::verbose);
  const int line = __LINE__ + 1;
  log.info("hello world");
  const auto entry = capture.entries().at(0);
  const std::string file = "VernaloSDK/SdkLoggerTest.cpp";
  EXPECT_EQ(entry.message,
            "[SDK] hello world [" + file + ":" + std::to_string(line) + "] " + entry.function);
  EXPECT_NE(entry.function.find("TestBody"), std::string::npos);
  EXPECT_EQ(entry.file, file);
  EXPECT_EQ(entry.line, line);
  EXPECT_EQ(entry.subsystem, "Vernalo");
  EXPECT_EQ(entry.category, "Vernalo");

  platform::Bundle::setMain(
      platform::Bundle::withInfoDictionary({{"CFBundleIdentifier", "com.example.shop"}}));
  log.error("x");
  EXPECT_EQ(capture.entries().at(1).subsystem, "com.example.shop");
}

TEST_F(SdkLoggerTest, MessageIsBuiltOnlyWhenWritten) {
  testing::LogCapture capture;
  SdkLogger log(LogLevel::error);
  int built = 0;
  log.debug([&] {
    ++built;
    return std::string("expensive");
  });
  EXPECT_EQ(built, 0);
  log.error([&] {
    ++built;
    return std::string("written");
  });
  EXPECT_EQ(built, 1);
  EXPECT_EQ(capture.count("[SDK] written ["), 1);
}

TEST_F(SdkLoggerTest, SystemLogThatDropsDebugGetsNothingFormatted) {
  auto previous = platform::SystemLog::setSink(std::make_shared<platform::StderrSink>());
  SdkLogger log(LogLevel::verbose);
  log.debug("not kept by a sink that keeps info and above");  // must simply do nothing
  platform::SystemLog::setSink(previous);
}

TEST_F(SdkLoggerTest, UpdateAllLevelsLeavesLtAtError) {
  updateAllLoggerLevels(LogLevel::verbose);
  for (SdkLogger* l : {&logger, &le, &ls, &la, &lc, &ll, &lp, &lr, &ln}) {
    EXPECT_EQ(l->logLevel(), LogLevel::verbose);
  }
  EXPECT_EQ(static_cast<int>(lt.logLevel()), 4);
  testing::LogCapture capture;
  lt.info("store detail");
  ln.info("pipeline detail");
  EXPECT_EQ(capture.count("store detail"), 0);
  EXPECT_EQ(capture.count("pipeline detail"), 1);

  updateAllLoggerLevels(static_cast<LogLevel>(7));  // out of range: silences the nine
  ln.error("silenced");
  lt.error("kept");
  EXPECT_EQ(capture.count("silenced"), 0);
  EXPECT_EQ(capture.count("kept"), 1);
}

}  // namespace
}  // namespace vernalo
