// A store write cut off by a kill leaves the whole new content (the secure store's: its secrets)
// under the store file's hidden temporary name. No such copy outlives the next open of the store,
// whatever its age, nor a sweep asked of an open store; nothing else in the folder is touched.
//
// The kill is real: a child process (this program again) opens the store and is killed right
// after its write of the temporary copy, before the rename.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "StoreKinds.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/KilledWriter.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

namespace fs = std::filesystem;
using testing::StoreKind;
using testing::storeKinds;

constexpr const char* kKindVariable = "VERNALO_KILLED_STORE_KIND";
constexpr const char* kFolderVariable = "VERNALO_KILLED_STORE_FOLDER";
constexpr const char* kSecretA = "secret-A-4b1f";  // stored, and acknowledged, before the kill
constexpr const char* kSecretB = "secret-B-9e07";  // being written at the kill

const StoreKind& kindNamed(const std::string& name) {
  for (const auto& kind : storeKinds()) {
    if (name == kind.name) return kind;
  }
  ADD_FAILURE() << "no store kind " << name;
  return storeKinds().front();
}

// The temporary copies of `file` in its folder, as its writer names them: regular files only.
std::vector<fs::path> copiesOf(const fs::path& file) {
  const std::string prefix = "." + file.filename().string() + ".";
  std::vector<fs::path> copies;
  const auto entries = FileSystem::posix()->list(file.parent_path()).value();
  for (const auto& entry : entries) {
    if (entry.kind == FileKind::regular && entry.name.starts_with(prefix) &&
        FileSystem::isInterruptedWriteName(entry.name)) {
      copies.push_back(file.parent_path() / entry.name);
    }
  }
  return copies;
}

// The "token" a store file (or a copy of one) holds, whether the store keeps it as text or as data.
std::optional<std::string> tokenIn(const fs::path& file) {
  auto parsed = PropertyList::parse(testing::contentOf(file));
  const auto* values = parsed ? parsed->get<PropertyDictionary>() : nullptr;
  const auto token = values ? values->find("token") : PropertyDictionary::const_iterator();
  if (values == nullptr || token == values->end()) return std::nullopt;
  if (const auto* text = token->second.get<std::string>()) return *text;
  if (const auto* data = token->second.get<PropertyData>()) {
    return std::string(data->begin(), data->end());
  }
  return std::nullopt;
}

// Entries beside a store file that are no copy of it: another file's copy, names that only look
// like one, and a link named as one (pointing at a file outside, which must keep its content).
struct NotOurs {
  explicit NotOurs(const fs::path& file)
      : folder(file.parent_path()),
        outside(folder.parent_path() / "outside.txt"),
        names{".other.plist.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp",
              "." + file.filename().string() + ".tmp",
              "." + file.filename().string() + ".0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.tmp",
              file.filename().string() + ".0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp"},
        link("." + file.filename().string() + ".11111111-2222-3333-4444-555555555555.tmp") {
    for (const auto& name : names) write(folder / name);
    write(outside);
    fs::create_symlink(outside, folder / link);
  }
  static void write(const fs::path& path) {
    ASSERT_TRUE(FileSystem::posix()->writeNewFile(path, kSecretB, 0600).has_value()) << path;
  }
  void expectKept() const {
    for (const auto& name : names) {
      EXPECT_EQ(FileSystem::posix()->readFile(folder / name, 1024).value_or(""), kSecretB) << name;
    }
    EXPECT_EQ(fs::symlink_status(folder / link).type(), fs::file_type::symlink);
    EXPECT_EQ(FileSystem::posix()->readFile(outside, 1024).value_or(""), kSecretB);
  }
  fs::path folder;
  fs::path outside;
  std::vector<std::string> names;
  std::string link;
};

// Run only as the child of the test below: opens the store and is killed by SIGKILL at the end of
// its write of the new content's temporary copy.
TEST(InterruptedStoreWriteChild, SetsASecretAndIsKilledAfterItsTemporaryWrite) {
  const char* folder = std::getenv(kFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "runs as a child process only";
  const auto store = kindNamed(std::getenv(kKindVariable)).open(folder);
  testing::dieAtTheNextTemporaryWrite();
  (void)store->set("token", kSecretB);
  ADD_FAILURE() << "the write ended without its kill";
}

TEST(InterruptedStoreWrite, AWriterKilledAfterItsTemporaryWriteLeavesNoCopyPastTheNextOpen) {
  for (const auto& kind : storeKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TestSandbox sandbox;
    const auto folder = sandbox.root() / "store";
    const auto file = kind.file(folder);
    ASSERT_TRUE(kind.set(folder, "token", kSecretA));

    const auto log = sandbox.root() / "child.log";
    const int status =
        testing::runThisProgram("InterruptedStoreWriteChild.*",
                                {std::string(kKindVariable) + "=" + kind.name,
                                 std::string(kFolderVariable) + "=" + folder.string()},
                                log, std::chrono::seconds(60));
    ASSERT_EQ(status, -1) << testing::contentOf(log);
    // The kill left the content being written under the file's temporary name.
    const auto copies = copiesOf(file);
    ASSERT_EQ(copies.size(), 1u) << testing::contentOf(log);
    EXPECT_EQ(tokenIn(copies.front()), kSecretB);
    const NotOurs beside(file);

    // The next start: the store opens with what was acknowledged, and the copy is gone at once.
    EXPECT_EQ(kind.get(folder, "token"), kSecretA);
    EXPECT_EQ(copiesOf(file), std::vector<fs::path>{});
    beside.expectKept();
    // Control: the store writes on as before, and leaves no copy of its own.
    ASSERT_TRUE(kind.set(folder, "token", "after"));
    EXPECT_EQ(kind.get(folder, "token"), "after");
    EXPECT_EQ(copiesOf(file), std::vector<fs::path>{});
  }
}

// The sweep the host's erasure of stored data asks of each open store: the copies a kill left
// go (a fresh one too), the store's values and everything not its copy stay.
TEST(InterruptedStoreWrite, AnOpenStoreSweepsItsOwnCopiesAndKeepsItsValues) {
  for (const auto& kind : storeKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TestSandbox sandbox;
    const auto folder = sandbox.root() / "store";
    const auto store = kind.open(folder);
    ASSERT_TRUE(store->set("token", kSecretA));
    const auto file = kind.file(folder);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(FileSystem::posix()
                      ->writeNewFile(FileSystem::temporaryPathFor(file), kSecretB, 0600)
                      .has_value());
    }
    const NotOurs beside(file);
    ASSERT_EQ(copiesOf(file).size(), 2u);

    EXPECT_EQ(store->sweepInterruptedWrites(), 2u);
    EXPECT_EQ(copiesOf(file), std::vector<fs::path>{});
    beside.expectKept();
    EXPECT_EQ(store->get("token"), kSecretA);
    EXPECT_EQ(kind.get(folder, "token"), kSecretA);
    // Nothing left to sweep: a second sweep takes nothing.
    EXPECT_EQ(store->sweepInterruptedWrites(), 0u);
  }
}

}  // namespace
}  // namespace vernalo::platform
