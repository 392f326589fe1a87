// A foreign entry (a folder, a link to a file outside, a link to nowhere, a FIFO) where one of the
// SDK's store files belongs (the secure store's, the key-value store's, user defaults') is never
// followed, opened, replaced or deleted, and costs the SDK nothing: it is set aside beside the
// file's place, a fresh host process starts, delivers its events in that same process and writes
// a fresh store file of its own in the place, for the next launch. Told once per store.
//
// Each case runs in a process of its own (this program again, running only the child test below
// with the case in its environment), since the public API takes its sandbox root once per process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <vernalo/VernaloSDK.hpp>

#include "PublicApiSupport.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/FlushUntil.hpp"
#include "support/common/StartAnswers.hpp"
#include "support/common/TestCollector.hpp"

namespace vernalo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRootVariable = "VERNALO_FOREIGN_ROOT";
constexpr const char* kEventVariable = "VERNALO_FOREIGN_EVENT";
constexpr const char* kToken = "tok-foreign";
constexpr const char* kCanary = "canary-5d1e";

// The child: a host app's whole run against a collector of its own, delivering in this process.
TEST(ForeignStoreEntryChild, StartsDeliversAndStops) {
  const char* root = std::getenv(kRootVariable);
  if (root == nullptr) GTEST_SKIP() << "run by ForeignStoreEntry, in a process of its own";
  const std::string event = std::getenv(kEventVariable);
  test::TestCollector collector;
  collector.answer("/sdk/sessions",
                   test::ScriptedAnswer::reply(200, test::startAnswer(kToken, "ses-foreign")));
  VernaloHost::setSandboxRoot(root);
  VernaloHost::setFrameworkInfo({});
  VernaloHost::setNetworkPath(true, VernaloHost::NetworkInterface::wiredEthernet, false);
  VernaloHost::startMainThread();
  auto& sdk = Vernalo::shared();

  std::promise<SdkStartState> started;
  sdk.start(configFor("key-foreign", collector.baseUrl()), std::nullopt,
            [&](SdkStartState state) { started.set_value(state); });
  ASSERT_EQ(started.get_future().get(), SdkStartState::success);
  // A screen view makes the screen-time tracker, which keeps its time in user defaults when the
  // app goes to the background.
  sdk.logEvent(VernaloEventOtherScreenView("CartViewController", "Cart", {}));
  EXPECT_EQ(logAndWait(event), std::nullopt);
  // Delivered with the token the secure store may have kept in memory only.
  ASSERT_TRUE(
      flushUntil([&] { return !bundlesWith(collector, event).empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(bundlesWith(collector, event)[0].header("Authorization"),
            std::string("Bearer ") + kToken);
  VernaloHost::setApplicationState(VernaloHost::AppState::background);
  std::promise<void> stopped;
  sdk.stop([&] { stopped.set_value(); });
  ASSERT_EQ(stopped.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

int linesWithBoth(const std::string& text, const std::string& a, const std::string& b) {
  int count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++count;
  }
  return count;
}

struct Store {
  const char* name;
  const char* file;  // under the sandbox root
  bool writes;       // the child's run changes it (user defaults: not before a later background)
};

struct Entry {
  const char* name;
  fs::file_type kind;  // what is set aside from the file's place
  std::function<void(const fs::path& place, const fs::path& outside)> plant;
};

TEST(ForeignStoreEntry, EachStoreWithAForeignEntryStillStartsAndDelivers) {
  const Store stores[] = {
      {"secure store", "Library/Application Support/VernaloSecureStore/items.plist", true},
      {"key-value store", "Documents/vernalo-storage.plist", true},
      {"user defaults", "Library/Preferences/Vernalo.plist", false},
  };
  const Entry entries[] = {
      {"folder", fs::file_type::directory,
       [](const fs::path& place, const fs::path&) { fs::create_directory(place); }},
      {"link to a file outside", fs::file_type::symlink,
       [](const fs::path& place, const fs::path& outside) { fs::create_symlink(outside, place); }},
      {"dangling link", fs::file_type::symlink,
       [](const fs::path& place, const fs::path&) {
         fs::create_symlink(place.parent_path() / "missing.plist", place);
       }},
      {"FIFO", fs::file_type::fifo,
       [](const fs::path& place, const fs::path&) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }},
  };
  const fs::path base =
      fs::temp_directory_path() / ("vernalo-foreign-" + std::to_string(::getpid()));
  int n = 0;
  for (const Store& store : stores) {
    for (const Entry& entry : entries) {
      SCOPED_TRACE(std::string(store.name) + " / " + entry.name);
      const fs::path root = base / std::to_string(++n);
      const fs::path place = root / store.file;
      const fs::path outside = base / ("outside-" + std::to_string(n) + ".plist");
      fs::create_directories(place.parent_path());
      fs::permissions(place.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
      std::ofstream(outside) << kCanary;
      entry.plant(place, outside);
      const std::string event = "foreign_entry_" + std::to_string(n);

      const fs::path log = base / ("child-" + std::to_string(n) + ".log");
      const int status = runThisProgram("ForeignStoreEntryChild.*",
                                        {std::string(kRootVariable) + "=" + root.string(),
                                         std::string(kEventVariable) + "=" + event},
                                        log, std::chrono::seconds(90));
      const std::string output = contentOf(log);
      // It started and delivered (the child checks both against its own collector).
      EXPECT_EQ(status, 0) << output;
      EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
      // The entry is set aside as it was, and nothing was read or written through it.
      const fs::path aside = place.string() + ".foreign-1";
      EXPECT_EQ(fs::symlink_status(aside).type(), entry.kind);
      EXPECT_EQ(contentOf(outside), kCanary);
      EXPECT_FALSE(fs::exists(fs::symlink_status(place.parent_path() / "missing.plist")));
      if (entry.kind == fs::file_type::directory) {
        EXPECT_TRUE(fs::is_empty(aside));
      }
      // Nothing foreign is left in the place: the store's own owner-only file, for the next
      // launch, once it wrote.
      const auto left = fs::symlink_status(place);
      if (store.writes || left.type() != fs::file_type::not_found) {
        EXPECT_EQ(left.type(), fs::file_type::regular);
        EXPECT_EQ(left.permissions(), fs::perms::owner_read | fs::perms::owner_write);
      }
      // Told once for this store.
      EXPECT_EQ(linesWithBoth(output, place.string(), "set aside"), 1) << output;
    }
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

}  // namespace
}  // namespace vernalo::testing
