/*
 * Feeds hand-built crash report JSON to the processor and checks the application error that comes
 * out, or the log line when none does. The builders below make a valid report, and the tests then
 * remove or alter single parts of it. A missing or mistyped main section stops the conversion,
 * while a bad frame, a bad thread or an unreadable time costs only that detail. Custom keys and
 * logs don't come from the report but from storage, which is why the fixture has a sandbox.
 */
#include "monitors/crash/CrashReporterProcessor.hpp"

#include <gtest/gtest.h>

#include "core/storage/Storage.hpp"
#include "monitors/crash/CrashReporterStorage.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/ManualClockFixture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo {
namespace {

using json::Json;

// In the converted frame the object name becomes the class name and the symbol name the method.
Json frame(const char* object, const char* symbol) {
  return {{"object_name", object}, {"symbol_name", symbol}};
}

// Builds the smallest report that converts. A null error leaves the "error" section out
// altogether, and the tests rely on this for a crash without an exception.
Json report(Json threads, Json error = nullptr, Json timestamp = "2024-03-01T10:00:00.250Z") {
  Json crash = {{"threads", std::move(threads)}};
  if (!error.is_null()) crash["error"] = std::move(error);
  return {{"report", {{"id", "R1"}, {"timestamp", std::move(timestamp)}}},
          {"crash", std::move(crash)},
          {"user", Json::object()}};
}

class CrashReporterProcessorTest : public testing::ManualClockTest {
 protected:
  testing::TestSandbox sandbox;
  testing::LogCapture log;
  const CrashReporterProcessor processor{};
};

// Sections are checked one after another, and each failure logs its own number, so the number
// tells which part was missing or mistyped.
TEST_F(CrashReporterProcessorTest, MissingSectionsGiveNothingWithTheirLine) {
  const Json good = report(Json::array());
  struct Row {
    const char* name;
    Json input;
    const char* line;
  };
  Json noTimestamp = good;
  // A missing timestamp is logged as "...", while one of the wrong type is logged with its value,
  // here 17.
  noTimestamp["report"].erase("timestamp");
  Json numberTimestamp = good;
  numberTimestamp["report"]["timestamp"] = 17;
  Json threadsNotObjects = good;
  // The threads must be objects. An array holding a number stops the conversion, but the empty
  // array in the valid report does not.
  threadsNotObjects["crash"]["threads"] = Json::array({1});
  const Row rows[] = {
      {"no report", {{"crash", good["crash"]}}, "convertCrashToApplicationError - 1"},
      {"no crash", {{"report", good["report"]}}, "convertCrashToApplicationError - 2"},
      {"id no string",
       {{"report", {{"id", 3}, {"timestamp", "x"}}}, {"crash", good["crash"]}},
       "convertCrashToApplicationError - 3"},
      {"no timestamp", noTimestamp, "convertCrashToApplicationError - 4 - timestamp:..."},
      {"timestamp no string", numberTimestamp, "convertCrashToApplicationError - 4 - timestamp:17"},
      {"threads of no objects", threadsNotObjects, "convertCrashToApplicationError - 5"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The log is cleared for each row, as the shorter lines could otherwise be counted from an
    // earlier one.
    log.clear();
    EXPECT_FALSE(processor.convertCrashToApplicationError(row.input));
    EXPECT_EQ(log.count(row.line), 1);
  }
}

TEST_F(CrashReporterProcessorTest, ThreadsFramesAndErrorsConvertAsTheTableSays) {
  // Five threads go in and four come out, because "worker" has no backtrace and is left out. In
  // the first thread the empty name gives way to the queue name "q1", and the frame without an
  // object name is dropped, leaving one of two.
  const Json threads = Json::array({
      {{"name", ""},
       {"dispatch_queue", "q1"},
       {"crashed", true},
       {"current_thread", false},
       {"backtrace", {{"contents", Json::array({frame("app", "main"), {{"symbol_name", "x"}}})}}}},
      {{"index", 3}, {"backtrace", {{"contents", Json::array()}}}},
      {{"index", 0}, {"backtrace", {{"contents", Json::array()}}}},
      {{"name", "worker"}},
      {{"backtrace", {{"contents", Json::array()}}}, {"current_thread", true}},
  });
  log.clear();
  // The error has no "type", so the class name falls back to "Unknown". It has both a "mach" and a
  // "signal" section, to show which one is looked at for the message.
  const Json input = report(threads, {{"mach", Json::object()}, {"signal", {{"name", "SIGSEGV"}}}});
  auto error = processor.convertCrashToApplicationError(input);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->id, "R1");
  // The time is in milliseconds: 1709287200 seconds times 1000 plus the 250 of the fraction.
  EXPECT_EQ(error->timestamp, 1709287200250u);
  EXPECT_EQ(error->dateTime, "2024-03-01T10:00:00.250Z");
  EXPECT_TRUE(error->isFatal);
  EXPECT_FALSE(error->isAnrDetected);
  EXPECT_EQ(log.count("convertCrashToApplicationError - 20"), 1);
  EXPECT_EQ(log.count("convertCrashToApplicationError - 30"), 1);

  struct Expected {
    const char* name;
    const char* state;
    std::vector<std::string> tags;
    std::size_t frames;
  };
  // Index 3 gives "Thread #3", but index 0 gives an empty name, like a thread with no index. A
  // missing crashed or current_thread flag reads as false.
  const Expected expected[] = {
      {"q1", "crashed", {"crashed", "notCurrentThread"}, 1},
      {"Thread #3", "notCrashed", {"notCrashed", "notCurrentThread"}, 0},
      {"", "notCrashed", {"notCrashed", "notCurrentThread"}, 0},
      {"", "notCrashed", {"notCrashed", "currentThread"}, 0},
  };
  ASSERT_EQ(error->threads.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(error->threads[i].name, expected[i].name);
    EXPECT_EQ(error->threads[i].state, expected[i].state);
    EXPECT_EQ(error->threads[i].tags, expected[i].tags);
    EXPECT_EQ(error->threads[i].stackTrace.size(), expected[i].frames);
    // Crash reports converted here give their threads no priority.
    EXPECT_FALSE(error->threads[i].priority);
  }
  EXPECT_EQ(error->threads[0].stackTrace[0], (TraceItem{"app", "main", std::nullopt, 0}));
  // A "mach" section without a name gives no message; "signal" is not consulted then.
  ASSERT_TRUE(error->exception);
  EXPECT_EQ(error->exception->className(), "Unknown");
  EXPECT_FALSE(error->exception->message());
  ASSERT_TRUE(error->errorDump);
  // The dump is the whole input report as text and parses back to the same JSON.
  EXPECT_EQ(json::parse(*error->errorDump).value(), input);
}

TEST_F(CrashReporterProcessorTest, TimesErrorsAndStoredExtrasEdgeCases) {
  struct Row {
    const char* name;
    Json error;
    Json timestamp;
    std::optional<std::string> className;  // none: no exception
    std::optional<std::string> message;
    std::uint64_t milliseconds;
  };
  // The class name comes from "type". The message comes from the signal's "name" or from the mach
  // section's "exception_name", and stays unset when neither section is there.
  const Row rows[] = {
      {"signal",
       {{"type", "signal"}, {"signal", {{"name", "SIGABRT"}}}},
       "2024-03-01T10:00:00.250Z",
       "signal",
       "SIGABRT",
       1709287200250u},
      {"mach first",
       {{"type", "mach"}, {"mach", {{"exception_name", "EXC_BAD_ACCESS"}}}},
       "2024-03-01T10:00:00.250Z",
       "mach",
       "EXC_BAD_ACCESS",
       1709287200250u},
      {"no error section", nullptr, "2024-03-01T10:00:00.250Z", std::nullopt, std::nullopt,
       1709287200250u},
      {"unparsable time", {{"type", "signal"}}, "yesterday", "signal", std::nullopt, 0},
      {"before 1970 clamps to 0",
       {{"type", "signal"}},
       "1969-12-31T23:59:59.000Z",
       "signal",
       std::nullopt,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto error =
        processor.convertCrashToApplicationError(report(Json::array(), row.error, row.timestamp));
    // A bad time doesn't stop the conversion. Text that can't be parsed gives 0, and so does one
    // second before 1970, whose -1000 ms has no place in an unsigned field.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->threads.empty());
    EXPECT_EQ(error->timestamp, row.milliseconds);
    // Without an error section there is no exception, so the remaining checks don't apply.
    if (!row.className) {
      EXPECT_FALSE(error->exception);
      continue;
    }
    ASSERT_TRUE(error->exception);
    EXPECT_EQ(error->exception->className(), *row.className);
    EXPECT_EQ(error->exception->message(), row.message);
  }

  // The keys and logs stored at conversion time go with the report.
  CrashReporterStorage::storeKeys({{"k", "v"}});
  Storage::set(StorageKey::crashLogs, std::vector<CustomLog>{{7, "line"}});
  // The report itself contains neither the key nor the log line, so both must have been read from
  // storage during this call.
  auto error = processor.convertCrashToApplicationError(report(Json::array()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->customData, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(error->customLogs, (std::vector<CustomLog>{{7, "line"}}));
}

}  // namespace
}  // namespace vernalo
