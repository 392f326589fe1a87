/*
 * Tests the SDK's loggers: which messages pass the level threshold, how a written line is put
 * together and where it ends up. A message goes from an SdkLogger, which drops it if it lies below
 * the logger's level, to the system log, and is read back through a capture or a sink writing to a
 * temporary file. The global loggers, the main bundle and the sink are shared by the whole
 * program, so the fixture resets the first two and a test that sets its own sink puts the previous
 * one back.
 */
#include "core/log/SdkLogger.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/foundation/Bundle.hpp"
#include "support/common/LogCapture.hpp"

namespace vernalo {
namespace {

using platform::LogType;

// The order is relied on: the first test matches area names to loggers by index, and the fixture's
// saved_ array has one slot for each of these ten.
SdkLogger* const kAll[] = {&logger, &le, &ls, &la, &lc, &lt, &ll, &lp, &lr, &ln};

// Restores every logger's level after a test.
class SdkLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 10; ++i) saved_[i] = kAll[i]->logLevel();
  }
  void TearDown() override {
    for (int i = 0; i < 10; ++i) kAll[i]->setLogLevel(saved_[i]);
    // Undoes the bundle set by the line format test, so that no later test takes its subsystem
    // from it.
    platform::Bundle::setMain(nullptr);
  }
  LogLevel saved_[10]{};
};

TEST_F(SdkLoggerTest, BeforeAnyStartEveryLoggerHasTheConfigurationsDefaultLevelAndItsArea) {
  // Nothing in this suite starts the SDK: the levels are those the loggers were made with, the
  // configuration's default.
  const char* areas[] = {"general", "events",   "lifecycle", "api",       "crash",
                         "store",   "location", "netperf",   "recording", "pipeline"};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(saved_[i], LogLevel::error) << areas[i];
    EXPECT_STREQ(kAll[i]->area(), areas[i]);
  }
  testing::LogCapture capture;
  for (SdkLogger* l : kAll) {
    l->info("an info line before any start");
    l->warning("a warning before any start");
  }
  EXPECT_TRUE(capture.entries().empty());
}

TEST_F(SdkLoggerTest, LevelTableDecidesWhatIsWritten) {
  // threshold x message level: written when threshold <= message level (plain integers).
  for (int threshold = -1; threshold <= 5; ++threshold) {
    // The thresholds run past both ends of the five levels: -1 lets every message through and 5
    // none, while 3 admits only levels 3 and 4.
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
  EXPECT_EQ(capture.lines()[0].rfind("[SDK] w [", 0), 0u);
  EXPECT_EQ(capture.lines()[1].rfind("[SDK] e [", 0), 0u);
}

TEST_F(SdkLoggerTest, SystemLogTypeAndLevelNameByLevel) {
  testing::LogCapture capture;
  SdkLogger log(LogLevel::verbose);
  for (int level = 0; level <= 4; ++level) log.log("m", static_cast<LogLevel>(level));
  // Five levels share three system types: verbose and debug both go out as debug, warning and
  // error both as error. The level name travels beside the type, which alone could not tell them
  // apart.
  const LogType expected[] = {LogType::debug, LogType::debug, LogType::info, LogType::error,
                              LogType::error};
  const char* names[] = {"Verbose", "Debug", "Info", "Warning", "Error"};
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i].type, expected[i]) << i;
    EXPECT_EQ(entries[i].levelName, names[i]);
  }
}

TEST(SdkLoggerNames, ShortFunctionNamesFromSignatures) {
  struct Case {
    const char* signature;
    const char* name;
  };
  // The short name keeps class and function and drops the return type, namespaces, parameters,
  // template arguments and a trailing lambda; a free function stands alone. Operators need care,
  // since the parentheses, angle bracket or space in their names could be taken for a parameter
  // list, template arguments or the end of a return type. CoordinatorOperator merely ends in that
  // word and is handled as a plain class name.
  const Case cases[] = {
      {"void vernalo::BatchUploadCoordinator::triggerUpload(const vernalo::UploadTrigger&)",
       "BatchUploadCoordinator::triggerUpload"},
      {"static size_t vernalo::platform::detail::Transfer::onBody(char*, size_t, size_t, void*)",
       "Transfer::onBody"},
      {"vernalo::RetryingTransport::handleAnswer(const std::shared_ptr<vernalo::RetryingTransport::"
       "SendState>&, vernalo::TransportResult)::<lambda()>",
       "RetryingTransport::handleAnswer"},
      {"std::optional<std::map<std::__cxx11::basic_string<char>, int> > vernalo::{anonymous}::"
       "queue(const vernalo::Endpoint&)",
       "queue"},
      {"std::string vernalo::(anonymous namespace)::describe(int)", "describe"},
      {"void vernalo::Store<Value, 3>::put(Value) const [with Value = int]", "Store::put"},
      {"bool vernalo::Matcher::operator()(int) const", "Matcher::operator()"},
      {"bool vernalo::Version::operator<(const vernalo::Version&) const", "Version::operator<"},
      {"vernalo::platform::Logger::Logger(std::string, std::string)", "Logger::Logger"},
      {"vernalo::Sink::operator bool() const", "Sink::operator bool"},
      {"void vernalo::CoordinatorOperator::run()", "CoordinatorOperator::run"},
      {"int main(int, char**)", "main"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SdkLogger::shortFunctionName(c.signature), c.name) << c.signature;
  }
}

TEST_F(SdkLoggerTest, CapturedLineFormat) {
  testing::LogCapture capture;
  platform::Bundle::setMain(platform::Bundle::withoutInfoDictionary());
  SdkLogger log(LogLevel::verbose, "pipeline");
  // The log call has to stay on the very next line, because its recorded source line is compared
  // with this number.
  const int line = __LINE__ + 1;
  log.info("hello world");
  const auto entry = capture.entries().at(0);
  const std::string file = "VernaloSDK/SdkLoggerTest.cpp";
  EXPECT_EQ(entry.message, "[SDK] [pipeline] hello world [" + file + ":" + std::to_string(line) +
                               "] SdkLoggerTest_CapturedLineFormat_Test::TestBody");
  // TEST_F turns each test into a class named after the fixture and the test, with TestBody as its
  // method, so renaming the test changes this text.
  EXPECT_EQ(entry.function, "SdkLoggerTest_CapturedLineFormat_Test::TestBody");
  EXPECT_EQ(entry.levelName, "Info");
  EXPECT_EQ(entry.file, file);
  EXPECT_EQ(entry.line, line);
  EXPECT_EQ(entry.subsystem, "Vernalo");
  EXPECT_EQ(entry.category, "Vernalo");

  // The same logger is used again after the bundle changes, and its next entry carries the new
  // identifier. The subsystem is therefore not fixed when the logger is made; without an info
  // dictionary it was the fallback name above.
  platform::Bundle::setMain(
      platform::Bundle::withInfoDictionary({{"CFBundleIdentifier", "com.example.shop"}}));
  log.error("x");
  EXPECT_EQ(capture.entries().at(1).subsystem, "com.example.shop");
}

TEST_F(SdkLoggerTest, MessageIsBuiltOnlyWhenWritten) {
  testing::LogCapture capture;
  SdkLogger log(LogLevel::error);
  int built = 0;
  // The callable form puts off building the text: at threshold 4 a debug message is turned down
  // before the callable runs, so built stays 0.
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
  // The logger would let a debug message through, but this sink keeps only info and above. The
  // test holds no expectation and passes by finishing.
  auto previous =
      platform::SystemLog::setSink(std::make_shared<platform::StderrSink>(LogType::info));
  SdkLogger log(LogLevel::verbose);
  log.debug("not kept by a sink that keeps info and above");  // must simply do nothing
  platform::SystemLog::setSink(previous);
}

TEST_F(SdkLoggerTest, StderrShowsEveryLevelTheLoggerLetsThroughUnderItsOwnName) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  auto previous =
      platform::SystemLog::setSink(std::make_shared<platform::StderrSink>(LogType::debug, out));
  SdkLogger verbose(LogLevel::verbose, "api");
  verbose.verbose("v-line");
  verbose.debug("d-line");
  verbose.warning("w-line");
  SdkLogger quiet(LogLevel::error, "api");
  quiet.info("i-line");
  // The previous sink returns before the file is read and closed, so no later message can go to a
  // closed file.
  platform::SystemLog::setSink(previous);

  std::rewind(out);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) text += buffer;
  std::fclose(out);
  EXPECT_NE(text.find("<Verbose>: [SDK] [api] v-line ["), std::string::npos) << text;
  EXPECT_NE(text.find("<Debug>: [SDK] [api] d-line ["), std::string::npos) << text;
  EXPECT_NE(text.find("<Warning>: [SDK] [api] w-line ["), std::string::npos) << text;
  EXPECT_EQ(text.find("i-line"), std::string::npos) << text;
  // A warning has the system type error, so this would fail if the sink printed a name for the
  // type instead of the logger's level.
  EXPECT_EQ(text.find("<Error>"), std::string::npos) << text;
  // A short function name ends each line, never a whole signature.
  EXPECT_NE(text.find("] SdkLoggerTest_StderrShowsEveryLevelTheLoggerLetsThroughUnderItsOwnName_"
                      "Test::TestBody\n"),
            std::string::npos)
      << text;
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

  // As a threshold, 7 lies above the highest level, 4, so even errors are held back, while lt
  // stays at 4 and still writes them.
  updateAllLoggerLevels(static_cast<LogLevel>(7));  // out of range: silences the nine
  ln.error("silenced");
  lt.error("kept");
  EXPECT_EQ(capture.count("silenced"), 0);
  EXPECT_EQ(capture.count("kept"), 1);
}

}  // namespace
}  // namespace vernalo
