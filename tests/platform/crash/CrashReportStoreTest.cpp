/*
 * Crash reports are exercised here as files in a sandboxed folder: tests write JSON by hand, let
 * the store prune, finish, read or delete it, then inspect what is left. A raw report holds hex
 * texts, modules and frames given as module index and offset; finishing rewrites it under the same
 * id with threads, images and, where the build-id matches, function names. The fixture owns the
 * sandbox and the store, while the last test calls the conversion helpers without any file. Frame
 * addresses come from a function in the running program, so the expected names depend on the
 * object that really holds it.
 */
#include "platform/crash/CrashReportStore.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/crash/LoadedObject.hpp"
#include "platform/crash/RawCrashReport.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

using json::Json;

// Two lower-case digits per byte, the only form that fromHex accepts. The loop variable is
// unsigned because a signed 0x80 would widen to ffffff80 and be cut to "ff" by the three-byte
// buffer.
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
  // The members are already built when this body runs. A false result from createFolders means
  // success, and EXPECT is used because ASSERT expands to a return statement that a constructor
  // cannot hold.
  CrashReportStoreTest() { EXPECT_FALSE(store.createFolders()); }

  // A failed ASSERT leaves only this helper, so the calling test would carry on without the file.
  void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(FileSystem::shared()->writeAtomically(store.reportsFolder() / name, text, 0600));
  }
  // The name has to agree with what pathOf builds for "App", or the store would not find the
  // report by its id.
  void writeReport(std::int64_t id, const Json& content) {
    write("App-report-" + std::to_string(id) + ".json", content.dump());
  }

  // Declared before the store, so it exists when the store's initializer asks for the caches
  // folder, and it is destroyed after the store.
  vernalo::testing::TestSandbox sandbox;
  CrashReportStore store{CrashReportStore::installDirectory(Sandbox::caches(), "App"), "App", 20};
};

TEST_F(CrashReportStoreTest, NamesFoldersAndIds) {
  EXPECT_EQ(store.reportsFolder(), Sandbox::caches() / "crash-reports" / "App" / "Reports");
  EXPECT_EQ(FileSystem::shared()->status(store.reportsFolder())->mode, 0700u);
  // A negative id keeps its minus sign after the separator, hence the two hyphens.
  EXPECT_EQ(store.pathOf(-3).filename(), "App-report--3.json");
  struct Row {
    const char* name;
    std::optional<std::int64_t> id;
  };
  // An id comes back only if the whole name fits: prefix, digits, then ".json" at the very end.
  // The second row needs 64 bits, and the rest each break one part of the pattern.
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
  // With a limit of 20, writing ids 1 to 22 pushes out 1 and 2, so the ascending list runs from 3
  // to 22.
  for (std::int64_t id = 1; id <= 22; ++id) writeReport(id, {{"report", {{"id", "x"}}}});
  write("notes.txt", "not a report");
  auto ids = store.reportIDs();
  ASSERT_EQ(ids.size(), 20u);
  EXPECT_EQ(ids.front(), 3);
  EXPECT_EQ(ids.back(), 22);
  store.deleteReport(3);
  // This also shows that 1 and 2 are really gone: had they only been hidden by the limit, deleting
  // 3 would have let 2 back in at the front.
  EXPECT_EQ(store.reportIDs().front(), 4);
  EXPECT_FALSE(store.report(3));
  store.deleteAllReports();
  EXPECT_TRUE(store.reportIDs().empty());
  EXPECT_TRUE(FileSystem::shared()->status(store.reportsFolder() / "notes.txt"));
}

// A rewrite cut off by a kill leaves the report's whole new text under a hidden temporary name:
// the next install's finishing of raw reports takes such copies, whatever their age, and so does
// the deletion of every report; nothing else in the folder is taken for one.
TEST_F(CrashReportStoreTest, CopiesOfRewritesCutOffByAKillGoAtTheNextFinishingAndAtTheDeletion) {
  writeReport(1, {{"report", {{"id", "kept"}}}});
  // The temporary name comes from FileSystem itself, so the planted file looks exactly like one of
  // its own interrupted writes.
  auto plantCopy = [&] {
    ASSERT_TRUE(FileSystem::shared()->writeNewFile(FileSystem::temporaryPathFor(store.pathOf(1)),
                                                   R"({"report":{"id":"copy"}})", 0600));
  };
  auto copies = [&] {
    std::size_t count = 0;
    // Kept in a named variable because value() can refer into the temporary result, which before
    // C++23 would be destroyed before the loop body ran if it stood in the loop header.
    const auto entries = FileSystem::shared()->list(store.reportsFolder()).value();
    for (const auto& entry : entries) {
      if (FileSystem::isInterruptedWriteName(entry.name)) ++count;
    }
    return count;
  };
  plantCopy();
  write(".App-report-1.json.tmp", "not ours");
  // Two hidden files exist now, but the one ending in ".tmp" does not have the form of an
  // interrupted write and is not counted.
  ASSERT_EQ(copies(), 1u);
  // The result counts finished raw reports, not removed copies, and report 1 has no "raw" member.
  EXPECT_EQ(store.finishRawReports(), 0);
  EXPECT_EQ(copies(), 0u);
  // The copy is discarded, not moved over the report, so the earlier text survives.
  EXPECT_EQ(store.report(1)->at("report").at("id"), "kept");
  plantCopy();
  store.deleteAllReports();
  EXPECT_EQ(copies(), 0u);
  EXPECT_TRUE(FileSystem::shared()->status(store.reportsFolder() / ".App-report-1.json.tmp"));
}

// The tests turn this function's address into a module offset and expect its name back; noinline
// keeps calls to it as real calls.
__attribute__((noinline)) int finishingMarker(int value) { return value * 5 + 2; }

// Gives bare lower-case hex, such as "1a2b" for 0x1a2b, as raw frames store it; the finished
// report puts "0x" in front. The cast matches %llx whatever type uint64_t is.
std::string offsetText(std::uint64_t offset) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(offset));
  return text;
}

TEST_F(CrashReportStoreTest, RawReportsAreFinishedWithEveryThreadNamedOnlyByTheirOwnBuild) {
  auto self = test::LoadedObject::holding(reinterpret_cast<const void*>(&finishingMarker));
  ASSERT_TRUE(self);
  // An empty build-id would leave nothing to match, and otherBuild, sized from it, would be empty
  // too.
  ASSERT_FALSE(self->buildId.empty());
  // This is the function's first byte, so the top frame must be looked up as it stands: one byte
  // less would fall outside the function. The offset one higher stays inside even if one is
  // subtracted.
  const std::uint64_t marker = self->offsetOf(reinterpret_cast<const void*>(&finishingMarker));
  const std::string at = offsetText(marker);
  const std::string inside = offsetText(marker + 1);  // a return address just past a call
  // The same length as the real id, so the mismatch has to be found in the bytes and not in the
  // size.
  const std::string otherBuild(self->buildId.size(), '\x5A');
  const Json raw = {
      {"raw",
       {{"version", 2},
        {"report_id", "0A1B"},
        {"timestamp", "2026-12-14T18:00:00.123Z"},
        {"pid", 7},
        {"process_hex", hexOf("app")},
        {"signal", 6},
        {"code", -6},
        {"address", "0x0"},
        {"exception", {{"type_hex", hexOf("std::runtime_error")}, {"what_hex", hexOf("boom")}}},
        {"modules",
         Json::array({{{"path_hex", hexOf(self->path)}, {"build_id", hexOf(self->buildId)}},
                      {{"path_hex", hexOf(self->path)}, {"build_id", hexOf(otherBuild)}},
                      {{"path_hex", hexOf("/nowhere/libgone.so")}, {"build_id", "aabb"}},
                      hexOf(self->path),  // the first form: no build-id
                      {{"path_hex", hexOf(self->path)}, {"build_id", ""}}})},
        {"threads",
         Json::array({{{"tid", 7},
                       {"name_hex", hexOf("main")},
                       {"crashed", false},
                       {"interrupted", true},
                       {"answered", true},
                       {"frames", Json::array({Json::array({0, at}), Json::array({0, inside})})}},
                      {{"tid", 8},
                       {"name_hex", hexOf("worker\xFF")},
                       {"label_hex", hexOf("qx.app.worker")},
                       {"crashed", true},
                       {"interrupted", true},
                       {"answered", true},
                       {"frames", Json::array({Json::array({0, at}), Json::array({1, at}),
                                               Json::array({2, "10"}), Json::array({3, at}),
                                               Json::array({4, at}), Json::array({-1, "dead"}),
                                               Json::array({"bad"})})}},
                      {{"tid", 9},
                       {"name_hex", hexOf("deaf")},
                       {"crashed", false},
                       {"answered", false},
                       {"frames", Json::array()}},
                      "not a thread"})},
        {"unlisted_threads", 3}}},
      {"user", {{"vernaloSessionId", "S"}}}};
  writeReport(5, raw);
  write(".App-report-6.partial", "{\"raw\":");
  // Only report 5 counts. The hidden ".partial" file holds cut-off JSON and is removed without
  // being finished.
  EXPECT_EQ(store.finishRawReports(), 1);
  EXPECT_FALSE(FileSystem::shared()->status(store.reportsFolder() / ".App-report-6.partial"));
  EXPECT_EQ(FileSystem::shared()->status(store.pathOf(5))->mode, 0600u);

  auto report = store.report(5);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["report"]["id"], "0A1B");
  EXPECT_EQ((*report)["report"]["timestamp"], "2026-12-14T18:00:00.123Z");
  EXPECT_EQ((*report)["report"]["process_name"], "app");
  // The raw report carries both signal 6 and an exception; the exception decides the type, and the
  // signal is kept beside it.
  const Json& error = (*report)["crash"]["error"];
  EXPECT_EQ(error["type"], "cpp_exception");
  EXPECT_EQ(error["signal"]["name"], "SIGABRT");
  EXPECT_EQ(error["cpp_exception"]["name"], "std::runtime_error");
  EXPECT_EQ(error["reason"], "boom");
  EXPECT_EQ((*report)["crash"]["unlisted_threads"], 3);
  EXPECT_EQ((*report)["user"], (Json{{"vernaloSessionId", "S"}}));

  const Json& threads = (*report)["crash"]["threads"];
  // Four entries went in; the plain string is dropped and the others keep their order.
  ASSERT_EQ(threads.size(), 3u);
  auto symbols = [](const Json& thread) {
    std::vector<std::string> names;
    for (const Json& frame : thread["backtrace"]["contents"]) names.push_back(frame["symbol_name"]);
    return names;
  };
  // The function sits inside namespaces, so its full demangled name is longer, and the checks
  // search for this part instead of comparing whole strings.
  const std::string named = "finishingMarker(int)";
  const std::string kept = "0x" + at;
  // The first thread: its own frame and a return address inside the same function.
  EXPECT_EQ(threads[0]["index"], 0);
  EXPECT_EQ(threads[0]["name"], "main");
  EXPECT_FALSE(threads[0].contains("dispatch_queue"));
  EXPECT_EQ(threads[0]["crashed"], false);
  EXPECT_EQ(threads[0]["current_thread"], false);
  for (const std::string& symbol : symbols(threads[0])) {
    EXPECT_NE(symbol.find(named), std::string::npos) << symbol;
  }
  // The crashed one: named only where the file on disk is the build that crashed.
  const Json& crashed = threads[1];
  EXPECT_EQ(crashed["index"], 1);
  // A lone FF byte is not valid UTF-8 and becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(crashed["name"], "worker\xEF\xBF\xBD");
  EXPECT_EQ(crashed["dispatch_queue"], "qx.app.worker");
  EXPECT_EQ(crashed["crashed"], true);
  EXPECT_EQ(crashed["current_thread"], true);
  EXPECT_EQ(crashed["stack_captured"], true);
  // Seven frames went in and ["bad"] is dropped, so positions 0 to 4 match the module indexes and
  // position 5 is the frame with index -1.
  const auto crashedSymbols = symbols(crashed);
  ASSERT_EQ(crashedSymbols.size(), 6u) << "the malformed frame is left out";
  EXPECT_NE(crashedSymbols[0].find(named), std::string::npos) << crashedSymbols[0];
  EXPECT_EQ(crashedSymbols[1], kept) << "another build of the same file";
  EXPECT_EQ(crashedSymbols[2], "0x10") << "a module that is gone";
  EXPECT_EQ(crashedSymbols[3], kept) << "no build-id recorded";
  EXPECT_EQ(crashedSymbols[4], kept) << "an empty build-id";
  EXPECT_EQ(crashedSymbols[5], "0xdead");
  const Json& frames = crashed["backtrace"]["contents"];
  // A frame that gets no function name still keeps its file name and offset, which is enough to
  // look it up later against the right build.
  EXPECT_EQ(frames[1]["object_name"], std::filesystem::path(self->path).filename().string());
  EXPECT_EQ(frames[1]["instruction_offset"], kept);
  EXPECT_EQ(frames[2]["object_name"], "libgone.so");
  EXPECT_EQ(frames[5]["object_name"], "???");
  // The one that did not answer is listed without frames.
  EXPECT_EQ(threads[2]["name"], "deaf");
  EXPECT_EQ(threads[2]["stack_captured"], false);
  EXPECT_TRUE(threads[2]["backtrace"]["contents"].empty());

  const Json& images = (*report)["crash"]["binary_images"];
  ASSERT_EQ(images.size(), 5u);
  EXPECT_EQ(images[0]["build_id"], hexOf(self->buildId));
  EXPECT_EQ(images[1]["build_id"], hexOf(otherBuild));
  EXPECT_EQ(images[2]["path"], "/nowhere/libgone.so");
  EXPECT_EQ(finishingMarker(1), 7);

  // A raw report without its required members is left alone and reads as nothing.
  writeReport(9, {{"raw", {{"report_id", "x"}}}});
  // Zero also shows that report 5, already finished above, is not taken for a raw one again.
  EXPECT_EQ(store.finishRawReports(), 0);
  EXPECT_FALSE(store.report(9));
}

TEST_F(CrashReportStoreTest, TheFirstRawFormIsFinishedWithItsOffsetsKept) {
  auto self = test::LoadedObject::holding(reinterpret_cast<const void*>(&finishingMarker));
  ASSERT_TRUE(self);
  const std::string at =
      offsetText(self->offsetOf(reinterpret_cast<const void*>(&finishingMarker)));
  // Version 1 has one thread spread over the top level and modules as bare hex paths. That single
  // thread is reported as the crashed one although no flag says so.
  const Json raw = {{"raw",
                     {{"version", 1},
                      {"report_id", "0C"},
                      {"timestamp", "2026-12-14T18:00:00.123Z"},
                      {"tid", 8},
                      {"thread_hex", hexOf("worker")},
                      {"signal", 11},
                      {"modules", Json::array({hexOf(self->path)})},
                      {"frames", Json::array({Json::array({0, at})})}}}};
  auto report = RawCrashReport::finish(raw);
  ASSERT_TRUE(report);
  const Json& threads = (*report)["crash"]["threads"];
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["name"], "worker");
  EXPECT_EQ(threads[0]["crashed"], true);
  EXPECT_EQ(threads[0]["backtrace"]["contents"][0]["symbol_name"], "0x" + at)
      << "no build-id was recorded, so no name can be trusted";
  // Without an exception member the signal alone sets the type, and an absent "user" becomes an
  // empty object.
  EXPECT_EQ((*report)["crash"]["error"]["type"], "signal");
  EXPECT_EQ((*report)["user"], Json::object());
}

TEST_F(CrashReportStoreTest, UserSectionsAreReadStraightFromTheFiles) {
  const auto folder = store.reportsFolder();
  // A folder that does not exist gives an empty list, which differs from the failure result
  // checked at the end.
  EXPECT_EQ(CrashReportStore::userSections(Sandbox::caches() / "none", "App"), std::vector<Json>{});
  writeReport(1, {{"user", {{"vernaloLane", "abc"}}}});
  // Sections can be read before finishing. A "user" that is not an object yields an empty object,
  // so the file still has its entry in the result.
  writeReport(2, {{"raw", Json::object()}, {"user", "not an object"}});
  write("Other-report-3.json", "{broken");
  EXPECT_EQ(CrashReportStore::userSections(folder, "App"),
            (std::vector<Json>{{{"vernaloLane", "abc"}}, Json::object()}));
  write("App-report-x.json", "{broken");
  // One unparsable file with the right prefix fails the whole call instead of being skipped, even
  // though "x" is no numeric id; the broken file with another prefix did no harm.
  EXPECT_FALSE(CrashReportStore::userSections(folder, "App"));
}

TEST(RawCrashReportTest, TextsAreMadeValidAndHexIsStrict) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Every invalid byte gets its own U+FFFD, so the two-byte overlong form gives two and the
  // three-byte surrogate three. The literals around "b" are split because b is a hex digit and
  // would be read as part of the escape before it.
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
  // Three digits leave half a byte over, so the whole text is refused and no partial result is
  // returned.
  EXPECT_FALSE(RawCrashReport::fromHex("686"));
  EXPECT_FALSE(RawCrashReport::fromHex("6G"));
  EXPECT_FALSE(RawCrashReport::fromHex("6A")) << "lower case only, as written";
  EXPECT_EQ(RawCrashReport::signalName(SIGSEGV), "SIGSEGV");
  // A number without a known name falls back to "SIG" followed by the number.
  EXPECT_EQ(RawCrashReport::signalName(63), "SIG63");
  EXPECT_EQ(RawCrashReport::demangle("_ZNSt13runtime_errorD1Ev"),
            "std::runtime_error::~runtime_error()");
  // A name that is not mangled comes back unchanged.
  EXPECT_EQ(RawCrashReport::demangle("main"), "main");
}

}  // namespace
}  // namespace vernalo::platform
