// The key-value store under a file-size limit: a change that would take its file past the limit is
// refused (the key keeps what it held, in memory and on disk) with one log line naming the limit,
// and the store still takes the changes that fit after it.

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/storage/KeyValueStore.hpp"
#include "support/common/FileSizeLimit.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

using testing::ScopedFileSizeLimit;

constexpr rlim_t kLimit = 16 * 1024;

TEST(StoreFileSizeLimitTest, AChangePastTheLimitIsRefusedAndTheNextChangesAreWritten) {
  testing::TestSandbox sandbox;
  const auto folder = sandbox.root() / "store";
  KeyValueStore store("settings", folder);
  ASSERT_TRUE(store.store("kept", "old"));
  std::expected<void, FileError> added;
  std::expected<void, FileError> replaced;
  std::expected<void, FileError> after;
  int refusals = 0;
  {
    ScopedFileSizeLimit limit(kLimit);
    testing::LogCapture log;
    added = store.store("blob", std::string(2 * kLimit, 'b'));
    replaced = store.store("kept", std::string(2 * kLimit, 'r'));
    after = store.store("after", "fits");
    EXPECT_EQ(ScopedFileSizeLimit::delivered(), 0) << "SIGXFSZ reached the host";
    refusals = log.count("file-size limit of 16384 bytes); the change is refused");
  }
  for (const auto* refused : {&added, &replaced}) {
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error().code, EFBIG);
  }
  EXPECT_EQ(refusals, 1) << "once per cause";
  EXPECT_TRUE(after.has_value()) << after.error().message;
  EXPECT_EQ(store.retrieve("blob"), std::nullopt);
  EXPECT_EQ(store.retrieve("kept"), "old");
  EXPECT_EQ(store.retrieve("after"), "fits");
  // The file holds the same, and nothing else is left in the folder.
  KeyValueStore reopened("settings", folder);
  EXPECT_EQ(reopened.keys(), (std::vector<std::string>{"after", "kept"}));
  EXPECT_EQ(reopened.retrieve("kept"), "old");
  EXPECT_EQ(FileSystem::shared()->list(folder)->size(), 1U);
}

TEST(StoreFileSizeLimitTest, WithoutTheLimitTheSameChangesAreWritten) {
  // The control: nothing but the limit refuses them.
  testing::TestSandbox sandbox;
  const auto folder = sandbox.root() / "store";
  KeyValueStore store("settings", folder);
  ASSERT_TRUE(store.store("kept", "old"));
  EXPECT_TRUE(store.store("blob", std::string(2 * kLimit, 'b')));
  EXPECT_TRUE(store.store("kept", std::string(2 * kLimit, 'r')));
  EXPECT_TRUE(store.store("after", "fits"));
  KeyValueStore reopened("settings", folder);
  EXPECT_EQ(reopened.keys(), (std::vector<std::string>{"after", "blob", "kept"}));
}

}  // namespace
}  // namespace vernalo::platform
