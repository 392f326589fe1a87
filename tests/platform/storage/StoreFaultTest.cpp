// The property-list stores over a failing disk: a failed write keeps the previous file, a
// successful one survives a power cut.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/UserDefaults.hpp"
#include "platform/storage/KeyValueStore.hpp"
#include "platform/storage/SecureStore.hpp"
#include "support/FaultyFileSystem.hpp"
#include "support/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

// One store kind, opened afresh from its folder for every call, so each answer comes from the file.
struct StoreKind {
  const char* name;
  std::function<bool(const std::filesystem::path&, const std::string&, const std::string&)> set;
  std::function<std::optional<std::string>(const std::filesystem::path&, const std::string&)> get;
};

const std::vector<StoreKind>& storeKinds() {
  static const std::vector<StoreKind> kinds = {
      {"key-value store",
       [](const auto& folder, const auto& key, const auto& value) {
         return KeyValueStore("kv", folder).store(key, value).has_value();
       },
       [](const auto& folder, const auto& key) {
         return KeyValueStore("kv", folder).retrieve(key);
       }},
      {"secure store",
       [](const auto& folder, const auto& key, const auto& value) {
         return SecureStore(folder).set(key, value).has_value();
       },
       [](const auto& folder, const auto& key) { return SecureStore(folder).get(key); }},
      {"user defaults",
       [](const auto& folder, const auto& key, const auto& value) {
         return UserDefaults(folder / "defaults.plist").set(key, PropertyValue(value));
       },
       [](const auto& folder, const auto& key) {
         return UserDefaults(folder / "defaults.plist").string(key);
       }},
  };
  return kinds;
}

TEST(StoreFaultTest, FailedWriteKeepsThePreviousValueAndAcknowledgedWritesSurviveAPowerCut) {
  struct Fault {
    FileOperation operation;
    int error;
  };
  for (const auto& kind : storeKinds()) {
    for (const Fault fault :
         {Fault{FileOperation::write, ENOSPC}, Fault{FileOperation::syncFile, EIO},
          Fault{FileOperation::rename, EIO}}) {
      SCOPED_TRACE(std::string(kind.name) + " / " +
                   std::to_string(static_cast<int>(fault.operation)));
      testing::TestSandbox sandbox;
      auto disk = std::make_shared<testing::FaultyFileSystem>();
      testing::ScopedFileSystem installed(disk);
      const auto folder = sandbox.root() / "store";
      ASSERT_TRUE(kind.set(folder, "k", "old"));

      disk->failNth(fault.operation, 1, fault.error);
      EXPECT_FALSE(kind.set(folder, "k", "new"));
      EXPECT_EQ(kind.get(folder, "k"), "old");
      disk->powerCut();
      EXPECT_EQ(kind.get(folder, "k"), "old");

      ASSERT_TRUE(kind.set(folder, "k", "newer"));
      disk->powerCut();
      EXPECT_EQ(kind.get(folder, "k"), "newer");
      EXPECT_EQ(FileSystem::shared()->list(folder)->size(), 1u);  // no temporary file left
    }
  }
}

}  // namespace
}  // namespace vernalo::platform
