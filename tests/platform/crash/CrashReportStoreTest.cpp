#include "platform/crash/CrashReportStore.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/crash/RawCrashReport.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

using json::Json;

std::string hexOf(std::string_view bytes) {
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

class CrashReportStoreTest : public ::testing::Test {
 protected:
  CrashReportStoreTest() { EXPECT_FALSE(store.createFolders()); }

  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(FileSystem::shared()->writeAtomically(store.reportsFolder() / name, text, 0600));
  }
  void writeReport(std::int64_t id, const Json& content) {
    write("App-report-" + std::to_string(id) + ".json", content.dump());
  }

  vernalo::testing::TestSandbox sandbox;
  CrashReportStore store{CrashReportStore::installDirectory(Sandbox::caches(), "App"), "App", 20};
};

TEST_F(CrashReportStoreTest, NamesFoldersAndIds) {
  EXPECT_EQ(store.reportsFolder(), Sandbox::caches() / "crash-reports" / "App" / "Reports");
  EXPECT_EQ(FileSystem::shared()->status(store.reportsFolder())->mode, 0700u);
  EXPECT_EQ(store.pathOf(-3).filename(), "App-report--3.json");
  struct Row {
    const char* name;
    std::optional<std::int64_t> id;
  };
  const Row rows[] = {
      {"App-report-17.json", 17},
      {"App-report-1734000000123456789.json", 1734000000123456789},
      {"App-report-.json", std::nullopt},
      {"App-report-1x.json", std::nullopt},
      {"App-report-17.json.tmp", std::nullopt},
      {"Other-report-17.json", std::nullopt},
      {".App-report-17.partial", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CrashReportStore::idOfFileName(row.name, "App"), row.id);
  }
}

TEST_F(CrashReportStoreTest, KeepsTheNewestTwentyAndDeletes) {
  for (std::int64_t id = 1; id <= 22; ++id) writeReport(id, {{"report", {{"id", "x"}}}});
  write("notes.txt", "not a report");
  auto ids = store.reportIDs();
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), 3);
  EXPECT_EQ(ids.back(), 22);
  store.deleteReport(3);
  EXPECT_EQ(store.reportIDs().front(), 4);
  EXPECT_FALSE(store.report(3));
  store.deleteAllReports();
  EXPECT_TRUE(store.reportIDs().empty());
  EXPECT_TRUE(FileSystem::shared()->status(store.reportsFolder() / "notes.txt"));
}

TEST_F(CrashReportStoreTest, RawReportsAreFinishedWithSymbolsOfLoadedModules) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&getpid), &info), 0);
  const auto offset =
      reinterpret_cast<std::uintptr_t>(&getpid) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  char offsetText[32];
  std::snprintf(offsetText, sizeof offsetText, "%lx", static_cast<unsigned long>(offset));
  const Json raw = {
      {"raw",
       {{"version", 1},
        {"report_id", "0A1B"},
        {"timestamp", "2026-12-14T18:00:00.123Z"},
        {"pid", 7},
        {"tid", 8},
        {"process_hex", hexOf("app")},
        {"thread_hex", hexOf("worker\xFF")},
        {"signal", 6},
        {"code", -6},
        {"address", "0x0"},
        {"exception", {{"type_hex", hexOf("std::runtime_error")}, {"what_hex", hexOf("boom")}}},
        {"modules", Json::array({hexOf(info.dli_fname), hexOf("/nowhere/libgone.so")})},
        {"frames", Json::array({Json::array({0, offsetText}), Json::array({1, "10"}),
                                Json::array({-1, "dead"}), Json::array({"bad"})})}}},
      {"user", {{"vernaloSessionId", "S"}}}};
  writeReport(5, raw);
  write(".App-report-6.partial", "{\"raw\":");
  EXPECT_EQ(store.finishRawReports(), 1);
  EXPECT_FALSE(FileSystem::shared()->status(store.reportsFolder() / ".App-report-6.partial"));
  EXPECT_EQ(FileSystem::shared()->status(store.pathOf(5))->mode, 0600u);

  auto report = store.report(5);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["report"]["id"], "0A1B");
  EXPECT_EQ((*report)["report"]["timestamp"], "2026-12-14T18:00:00.123Z");
  EXPECT_EQ((*report)["report"]["process_name"], "app");
  const Json& error = (*report)["crash"]["error"];
  EXPECT_EQ(error["type"], "cpp_exception");
  EXPECT_EQ(error["signal"]["name"], "SIGABRT");
  EXPECT_EQ(error["cpp_exception"]["name"], "std::runtime_error");
  EXPECT_EQ(error["reason"], "boom");
  const Json& thread = (*report)["crash"]["threads"][0];
  EXPECT_EQ(thread["name"], "worker\xEF\xBF\xBD");
  EXPECT_EQ(thread["crashed"], true);
  const Json& frames = thread["backtrace"]["contents"];
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_NE(info.dli_sname, nullptr);
  EXPECT_EQ(frames[0]["symbol_name"], info.dli_sname) << "the name dladdr gives (maybe an alias)";
  EXPECT_EQ(frames[1]["object_name"], "libgone.so");
  EXPECT_EQ(frames[1]["symbol_name"], "0x10");
  EXPECT_EQ(frames[2]["object_name"], "???");
  EXPECT_EQ((*report)["user"], (Json{{"vernaloSessionId", "S"}}));

  // A raw report without its required members is left alone and reads as nothing.
  writeReport(9, {{"raw", {{"report_id", "x"}}}});
  EXPECT_EQ(store.finishRawReports(), 0);
  EXPECT_FALSE(store.report(9));
}

TEST_F(CrashReportStoreTest, UserSectionsAreReadStraightFromTheFiles) {
  const auto folder = store.reportsFolder();
  EXPECT_EQ(CrashReportStore::userSections(Sandbox::caches() / "none", "App"), std::vector<Json>{});
  writeReport(1, {{"user", {{"vernaloLane", "abc"}}}});
  writeReport(2, {{"raw", Json::object()}, {"user", "not an object"}});
  write("Other-report-3.json", "{broken");
  EXPECT_EQ(CrashReportStore::userSections(folder, "App"),
            (std::vector<Json>{{{"vernaloLane", "abc"}}, Json::object()}));
  write("App-report-x.json", "{broken");
  EXPECT_FALSE(CrashReportStore::userSections(folder, "App"));
}

TEST(RawCrashReportTest, TextsAreMadeValidAndHexIsStrict) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
  };
  for (const Row& row : rows) EXPECT_EQ(RawCrashReport::validUtf8(row.in), row.out);
  EXPECT_EQ(RawCrashReport::fromHex("6869"), "hi");
  EXPECT_FALSE(RawCrashReport::fromHex("686"));
  EXPECT_FALSE(RawCrashReport::fromHex("6G"));
  EXPECT_FALSE(RawCrashReport::fromHex("6A")) << "lower case only, as written";
  EXPECT_EQ(RawCrashReport::signalName(SIGSEGV), "SIGSEGV");
  EXPECT_EQ(RawCrashReport::signalName(63), "SIG63");
  EXPECT_EQ(RawCrashReport::demangle("_ZNSt13runtime_errorD1Ev"),
            "std::runtime_error::~runtime_error()");
  EXPECT_EQ(RawCrashReport::demangle("main"), "main");
}

}  // namespace
}  // namespace vernalo::platform
