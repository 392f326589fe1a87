/*
 * Checks file writing, folder handling and the sandbox's folder layout on the real file system.
 * Most tests open a TestSandbox, work below its root and compare the folder's listing afterwards,
 * so a leftover temporary file shows up as an extra name. The umask, the file-size limit, the
 * signal disposition and the environment belong to the whole process, so a test that alters one
 * saves the old value and sets it back.
 */
#include "platform/foundation/FileManager.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "platform/foundation/Sandbox.hpp"
#include "support/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  // Kept in a local so the entries outlive the loop. A failed listing has no value, and value()
  // then throws and fails the calling test.
  const auto entries = FileManager::contentsOfDirectory(folder).value();
  for (const auto& p : entries) {
    out.push_back(p.filename().string());
  }
  return out;
}

TEST(FileManagerTest, AtomicWriteReplacesContentWithModeAndLeavesNoTempFile) {
  testing::TestSandbox sandbox;
  const auto file = sandbox.root() / "data.bin";
  // Under this umask a file merely created with 0644 would end up as 0644 & ~0077 = 0600, so the
  // mode check below proves that the mode is set explicitly.
  const mode_t oldMask = ::umask(0077);
  ASSERT_TRUE(FileManager::writeAtomically(file, std::string_view("first"), 0644).has_value());
  ::umask(oldMask);
  EXPECT_EQ(FileManager::attributes(file)->mode, 0644u);  // the mode given, not the umask's
  ASSERT_TRUE(FileManager::writeAtomically(file, std::string_view("second")).has_value());
  EXPECT_EQ(FileManager::readFile(file).value(), "second");
  // Without a mode argument the file becomes owner-only; the 0644 of the file it replaced is not
  // carried over.
  EXPECT_EQ(FileManager::attributes(file)->mode, 0600u);
  EXPECT_EQ(names(sandbox.root()), std::vector<std::string>{"data.bin"});
}

TEST(FileManagerTest, FailedWriteKeepsOldContentAndRemovesTempFile) {
  testing::TestSandbox sandbox;
  const auto file = sandbox.root() / "store.plist";
  ASSERT_TRUE(FileManager::writeAtomically(file, std::string_view("old content")).has_value());

  // A file-size limit makes the write of the temporary file fail half-way (EFBIG).
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. Ignored, it lets the write return EFBIG
  // instead.
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // one again. 16 bytes is far below the 4096 written next.
  tight.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto result = FileManager::writeAtomically(file, std::string(4096, 'x'));
  // Put back before the assertions: a failing ASSERT leaves the test at once and would keep the
  // limit in force for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, EFBIG);
  EXPECT_EQ(FileManager::readFile(file).value(), "old content");
  EXPECT_EQ(names(sandbox.root()), std::vector<std::string>{"store.plist"});
}

TEST(FileManagerTest, WriteIntoMissingFolderFailsClearly) {
  testing::TestSandbox sandbox;
  auto result =
      FileManager::writeAtomically(sandbox.root() / "missing" / "f", std::string_view("x"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ENOENT);
  // The system's text for ENOENT does not contain "missing", so a match means that the message
  // names the path.
  EXPECT_NE(result.error().message.find("missing"), std::string::npos);
}

TEST(FileManagerTest, FoldersAreCreatedWithModeListedAndRemoved) {
  testing::TestSandbox sandbox;
  const auto deep = sandbox.root() / "a" / "b" / "c";
  ASSERT_TRUE(FileManager::createDirectory(deep, 0700).has_value());
  EXPECT_EQ(FileManager::attributes(deep)->mode, 0700u);
  // The mode applies to the parent folders created on the way, not only to the last one.
  EXPECT_EQ(FileManager::attributes(sandbox.root() / "a")->mode, 0700u);
  ASSERT_TRUE(FileManager::setMode(deep, 0755).has_value());
  ASSERT_TRUE(FileManager::createDirectory(deep, 0700).has_value());
  EXPECT_EQ(FileManager::attributes(deep)->mode, 0755u);  // existing folder kept as it is
  ASSERT_TRUE(FileManager::createDirectory(deep, 0700, true, true).has_value());
  EXPECT_EQ(FileManager::attributes(deep)->mode, 0700u);  // unless asked to enforce

  ASSERT_TRUE(FileManager::writeAtomically(deep / "z", std::string_view("1")).has_value());
  ASSERT_TRUE(FileManager::writeAtomically(deep / "y", std::string_view("2")).has_value());
  // "z" was written first, so this order shows that the listing is sorted by name.
  EXPECT_EQ(names(deep), (std::vector<std::string>{"y", "z"}));
  EXPECT_FALSE(FileManager::readFile(deep).has_value());  // a folder is not a file

  // The folder still holds nested folders and files, so removal has to take the whole tree.
  ASSERT_TRUE(FileManager::removeItem(sandbox.root() / "a").has_value());
  EXPECT_FALSE(FileManager::fileExists(sandbox.root() / "a"));
  EXPECT_TRUE(FileManager::removeItem(sandbox.root() / "a").has_value());  // already gone
  // Unlike removal, listing a folder that is gone is an error.
  EXPECT_FALSE(FileManager::contentsOfDirectory(sandbox.root() / "a").has_value());
}

TEST(SandboxTest, FoldersLiveUnderTheInstalledRoot) {
  testing::TestSandbox sandbox;
  EXPECT_EQ(Sandbox::root(), sandbox.root());
  EXPECT_EQ(Sandbox::documents(), sandbox.root() / "Documents");
  EXPECT_EQ(Sandbox::caches(), sandbox.root() / "Library" / "Caches");
  EXPECT_EQ(Sandbox::applicationSupport(), sandbox.root() / "Library" / "Application Support");
  // The test never creates this folder; it must exist once the sandbox is set up.
  EXPECT_TRUE(FileManager::isDirectory(sandbox.root() / "Library" / "Application Support"));
  EXPECT_EQ(FileManager::attributes(Sandbox::documents())->mode, 0700u);
}

TEST(SandboxTest, NestedTestSandboxesRestoreAndCleanUp) {
  const auto outerDefault = Sandbox::installedRoot();
  // Declared outside the scopes so that the path can still be checked after its sandbox is
  // destroyed.
  fs::path inner;
  {
    testing::TestSandbox a;
    {
      testing::TestSandbox b;
      inner = b.root();
      EXPECT_NE(a.root(), b.root());
      EXPECT_EQ(Sandbox::root(), b.root());
    }
    // Destroying the inner sandbox brings back the outer one's root, not the default, so sandboxes
    // must end in the reverse order of their creation.
    EXPECT_EQ(Sandbox::root(), a.root());
    EXPECT_FALSE(fs::exists(inner));
  }
  EXPECT_EQ(Sandbox::installedRoot(), outerDefault);
}

TEST(SandboxTest, DefaultRootIsUnderXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the text that getenv returned. After that, the old
  // pointer serves only to tell whether the variable was set.
  std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(Sandbox::defaultRoot().parent_path(), fs::path("/xdg/data"));
  // A variable that was unset is removed again, not left behind as an empty string.
  if (saved) {
    setenv("XDG_DATA_HOME", keep.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace vernalo::platform
