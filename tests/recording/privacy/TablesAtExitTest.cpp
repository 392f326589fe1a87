#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "recording/control/VernaloScreenRecordingPrivacyRule.hpp"
#include "recording/privacy/VernaloPrivacyPolicy.hpp"
#include "recording/privacy/VernaloRoleCache.hpp"

namespace vernalo {
namespace {

// The tables a capture pass reads to judge views. A pass may still run on another thread while
// the process exits, so each must read the same after every exit handler the SDK's own first use
// set up (those run first).
struct Table {
  const char* name;
  std::function<bool()> reads;  // true when the table says what it always says
};

const Table kTables[] = {
    {"sensitive content types",
     [] { return VernaloPrivacyPolicy::sensitiveContentTypes().contains("password"); }},
    {"rule roles", [] { return VernaloScreenRecordingPrivacyRule::roles().contains("Button"); }},
    {"role table",
     [] {
       const auto rows = VernaloRoleCache::table();
       return rows.size() == 6 && rows.back().role == "TextField" &&
              rows.back().classes.size() == 2;
     }},
};

const Table* tableAtExit = nullptr;

// Sets a host's exit handler that reads the table, reads it once and exits. Set before the table's
// first use, the handler runs after any exit work that first use set up.
void readAgainAtExit(const Table& table) {
  tableAtExit = &table;
  std::atexit([] {
    if (!tableAtExit->reads()) std::_Exit(2);
  });
  if (!table.reads()) std::_Exit(3);
  std::exit(0);
}

TEST(TablesAtExitDeathTest, EachTableAPassReadsReadsTheSameWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Table& table : kTables) {
    EXPECT_EXIT(readAgainAtExit(table), ::testing::ExitedWithCode(0), "") << table.name;
  }
}

}  // namespace
}  // namespace vernalo
