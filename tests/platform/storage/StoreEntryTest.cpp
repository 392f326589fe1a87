// Hostile entries in a property-list store's place: every store opens without blocking, reads
// nothing through a link, sets what is not its own aside (never opened, replaced or deleted) and
// writes a fresh file in its place, and loses no value it could not read yet.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "StoreKinds.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/foundation/PropertyListFile.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/LogCapture.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

namespace fs = std::filesystem;
using testing::storeKinds;

constexpr const char* kCanary = "canary-7f3a9c";

std::string storeBytes(const std::string& value) {
  return PropertyList::serialize(PropertyDictionary{{"k", value}}).value();
}

void writeFile(const fs::path& file, const std::string& bytes, mode_t mode) {
  ASSERT_TRUE(FileSystem::posix()->writeAtomically(file, bytes, mode).has_value()) << file;
}

std::string contentOf(const fs::path& file) {
  return FileSystem::posix()->readFile(file, 1 << 20).value_or("<unreadable>");
}

struct Place {
  fs::path folder;   // the store's folder
  fs::path file;     // the store's file
  fs::path outside;  // a file beside the folder holding a store with the canary
};

// A sandbox of its own with `kind`'s store folder made in it, and the store's file there.
struct StoreFolder {
  explicit StoreFolder(const testing::StoreKind& kind)
      : folder(sandbox.root() / "store"), file(kind.file(folder)) {
    EXPECT_TRUE(FileSystem::shared()->createFolders(folder).has_value()) << folder;
  }
  testing::TestSandbox sandbox;
  fs::path folder;
  fs::path file;
};

fs::path foreignAside(const fs::path& file, int n) {
  return file.string() + ".foreign-" + std::to_string(n);
}

struct Case {
  const char* name;
  std::function<void(const Place&)> plant;
  std::optional<FileKind> setAside;  // what is at "<file>.foreign-1" afterwards (none: nothing)
  const char* read;                  // what "k" reads as right after the open (nullptr: nothing)
};

TEST(StoreEntryTest, HostileEntriesInTheFilePlace) {
  const Case cases[] = {
      {"FIFO", [](const Place& p) { ASSERT_EQ(::mkfifo(p.file.c_str(), 0600), 0); },
       FileKind::other, nullptr},
      {"link to a file outside", [](const Place& p) { fs::create_symlink(p.outside, p.file); },
       FileKind::symlink, nullptr},
      {"link to a file inside",
       [](const Place& p) {
         writeFile(p.folder / "inside.plist", storeBytes(kCanary), 0644);
         fs::create_symlink("inside.plist", p.file);
       },
       FileKind::symlink, nullptr},
      {"link to nowhere", [](const Place& p) { fs::create_symlink("missing.plist", p.file); },
       FileKind::symlink, nullptr},
      {"folder",
       [](const Place& p) {
         fs::create_directory(p.file);
         writeFile(p.file / "held.plist", storeBytes(kCanary), 0644);
       },
       FileKind::directory, nullptr},
      {"huge file",
       [](const Place& p) {
         writeFile(p.file, storeBytes("v"), 0600);
         ASSERT_EQ(::truncate(p.file.c_str(), kMaxPropertyListFileSize + 1), 0);
       },
       std::nullopt, nullptr},
      {"loose mode", [](const Place& p) { writeFile(p.file, storeBytes("v"), 0644); }, std::nullopt,
       "v"},
      {"interrupted write beside it",
       [](const Place& p) {
         writeFile(p.file, storeBytes("v"), 0600);
         writeFile(p.folder / ("." + p.file.filename().string() + ".0c1d.tmp"), storeBytes(kCanary),
                   0600);
       },
       std::nullopt, "v"},
  };
  for (const auto& kind : storeKinds()) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + " / " + c.name);
      testing::TestSandbox sandbox;
      Place place{sandbox.root() / "store", kind.file(sandbox.root() / "store"),
                  sandbox.root() / "outside.plist"};
      ASSERT_TRUE(FileSystem::shared()->createFolders(place.folder).has_value());
      writeFile(place.outside, storeBytes(kCanary), 0644);
      c.plant(place);
      const auto before = FileSystem::shared()->list(place.folder).value();
      std::error_code noLink;
      const auto linkTarget = fs::read_symlink(place.file, noLink);

      testing::LogCapture log;
      auto store = kind.open(place.folder);
      EXPECT_EQ(store->get("k"), c.read ? std::optional<std::string>(c.read) : std::nullopt);
      EXPECT_TRUE(store->set("k2", "w"));
      EXPECT_TRUE(store->set("k3", "x"));
      EXPECT_TRUE(store->remove("k3"));
      EXPECT_EQ(store->get("k2"), "w");
      EXPECT_EQ(store->get("k3"), std::nullopt);
      EXPECT_LE(log.count(place.file.string()), 1);
      // Persisted: a second store on the same folder reads it back.
      EXPECT_EQ(kind.get(place.folder, "k2"), "w");

      // A fresh owner-only file of the store's own in the file's place.
      EXPECT_EQ(FileSystem::shared()->status(place.file)->kind, FileKind::regular);
      EXPECT_EQ(FileSystem::shared()->status(place.file)->mode, kOwnerOnlyFileMode);
      // What was there is beside it as it was: the entry itself, never opened or followed.
      const auto aside = foreignAside(place.file, 1);
      if (c.setAside) {
        EXPECT_EQ(FileSystem::shared()->status(aside)->kind, *c.setAside);
        EXPECT_EQ(fs::read_symlink(aside, noLink), linkTarget);
        if (*c.setAside == FileKind::directory) {
          EXPECT_EQ(contentOf(aside / "held.plist"), storeBytes(kCanary));
        }
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
      }
      // Nothing outside read, tightened or replaced; nothing else in the folder moved or removed.
      EXPECT_EQ(contentOf(place.outside), storeBytes(kCanary));
      EXPECT_EQ(FileSystem::shared()->status(place.outside)->mode, 0644u);
      for (const auto& entry : before) {
        if (place.folder / entry.name == place.file) continue;
        EXPECT_EQ(FileSystem::shared()->status(place.folder / entry.name)->kind, entry.kind)
            << entry.name;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(place.folder / "missing.plist")));
      if (c.setAside) {
        EXPECT_FALSE(fs::exists(place.file.string() + ".corrupt"));
      }
    }
  }
}

// A foreign entry that cannot be renamed yet stays where it is (the store serves its values from
// memory, its writes fail) and is set aside by the first write that can; one found at a write (put
// there after the open) is set aside too. Neither ever lands on an entry that is there already.
TEST(StoreEntryTest, AForeignEntryIsSetAsideOnceItCanBeNeverOverAnotherEntry) {
  for (const auto& kind : storeKinds()) {
    SCOPED_TRACE(kind.name);
    const StoreFolder made(kind);
    const auto& [sandbox, folder, file] = made;
    const auto outside = sandbox.root() / "outside.plist";
    writeFile(outside, storeBytes(kCanary), 0644);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    writeFile(foreignAside(file, 1), storeBytes(kCanary), 0600);
    {
      auto disk = std::make_shared<testing::FaultyFileSystem>();
      testing::ScopedFileSystem installed(disk);
      disk->failAlways(FileOperation::rename, EPERM);
      auto store = kind.open(folder);
      EXPECT_FALSE(store->set("a", "1"));
      EXPECT_EQ(store->get("a"), "1");
      EXPECT_EQ(FileSystem::shared()->status(file)->kind, FileKind::other);

      disk->clearFaults();
      EXPECT_TRUE(store->set("b", "2"));
    }
    EXPECT_EQ(FileSystem::shared()->status(foreignAside(file, 2))->kind, FileKind::other);
    EXPECT_EQ(contentOf(foreignAside(file, 1)), storeBytes(kCanary));
    EXPECT_EQ(kind.get(folder, "a"), "1");
    EXPECT_EQ(kind.get(folder, "b"), "2");

    auto store = kind.open(folder);
    ASSERT_TRUE(fs::remove(file));
    fs::create_symlink(outside, file);
    EXPECT_TRUE(store->set("c", "3"));
    EXPECT_EQ(fs::read_symlink(foreignAside(file, 3)), outside);
    EXPECT_EQ(contentOf(outside), storeBytes(kCanary));
    EXPECT_EQ(FileSystem::shared()->status(outside)->mode, 0644u);
    EXPECT_EQ(FileSystem::shared()->status(file)->kind, FileKind::regular);
    EXPECT_EQ(kind.get(folder, "a"), "1");
    EXPECT_EQ(kind.get(folder, "c"), "3");
  }
}

// A file that cannot be read now (permissions, too many open files, an I/O error) is kept; the
// write after it can be read again lays the changes made meanwhile over what it held.
TEST(StoreEntryTest, UnreadableFileIsKeptAndReadAgainBeforeTheNextWrite) {
  for (const auto& kind : storeKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TestSandbox sandbox;
    const auto folder = sandbox.root() / "store";
    ASSERT_TRUE(kind.set(folder, "kept", "1"));
    ASSERT_TRUE(kind.set(folder, "gone", "2"));
    ASSERT_EQ(::chmod(kind.file(folder).c_str(), 0), 0);
    auto disk = std::make_shared<testing::FaultyFileSystem>();
    testing::ScopedFileSystem installed(disk);
    disk->failAlways(FileOperation::read, EACCES);  // what mode 0 does to anyone but root

    auto store = kind.open(folder);
    EXPECT_EQ(store->get("kept"), std::nullopt);
    store->remove("gone");
    EXPECT_FALSE(store->set("new", "3"));  // would replace values it never read
    EXPECT_EQ(contentOf(kind.file(folder)).empty(), false);

    EXPECT_EQ(store->get("new"), "3");  // served from memory meanwhile

    disk->clearFaults();
    ASSERT_TRUE(store->set("other", "4"));
    auto reopened = kind.open(folder);
    EXPECT_EQ(reopened->get("kept"), "1");
    EXPECT_EQ(reopened->get("gone"), std::nullopt);
    EXPECT_EQ(reopened->get("new"), "3");
    EXPECT_EQ(FileSystem::shared()->status(kind.file(folder))->mode, kOwnerOnlyFileMode);
  }
}

TEST(StoreEntryTest, ACorruptCopyNeverReplacesAnEarlierOne) {
  for (const auto& kind : storeKinds()) {
    SCOPED_TRACE(kind.name);
    const StoreFolder made(kind);
    const auto& [sandbox, folder, file] = made;
    for (const char* damaged : {"first damage", "second damage", "third damage"}) {
      writeFile(file, damaged, 0600);
      (void)kind.open(folder);
    }
    EXPECT_EQ(contentOf(file.string() + ".corrupt"), "first damage");
    EXPECT_EQ(contentOf(file.string() + ".corrupt.2"), "second damage");
    EXPECT_EQ(contentOf(file.string() + ".corrupt.3"), "third damage");
  }
}

// A crash in the middle of replacing a store file leaves its temporary copy; the next open sweeps
// it, old or fresh (the store is the file's one writer, with none of its writes under way then),
// and leaves another file's copy.
TEST(StoreEntryTest, InterruptedWritesOfTheStoreFileAreSweptAtTheNextOpenWhateverTheirAge) {
  for (const auto& kind : storeKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TestSandbox sandbox;
    const auto folder = sandbox.root() / "store";
    ASSERT_TRUE(kind.set(folder, "k", "v"));
    const auto file = kind.file(folder);
    const auto now = Clock::shared()->now();
    const auto temp = [&](const std::string& of, const char* uuid) {
      return file.parent_path() / ("." + of + "." + uuid + ".tmp");
    };
    const auto old = temp(file.filename().string(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const auto fresh = temp(file.filename().string(), "11111111-2222-3333-4444-555555555555");
    const auto another = temp("another.plist", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    for (const auto& path : {old, fresh, another}) {
      writeFile(path, storeBytes(kCanary), 0600);
      fs::last_write_time(path, fs::file_time_type::clock::from_sys(now - std::chrono::minutes(2)));
    }
    fs::last_write_time(fresh, fs::file_time_type::clock::from_sys(now));

    EXPECT_EQ(kind.get(folder, "k"), "v");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(another));
  }
}

// The secure store's folder is tightened when it is a folder, never followed when it is a link.
TEST(StoreEntryTest, LinkInTheSecureStoreFolderPlaceIsNotFollowed) {
  testing::TestSandbox sandbox;
  const auto outside = sandbox.root() / "elsewhere";
  ASSERT_TRUE(FileSystem::shared()->createFolders(outside, 0755).has_value());
  writeFile(outside / kSecureStoreFileName, storeBytes(kCanary), 0644);
  const auto folder = sandbox.root() / kSecureStoreFolderName;
  fs::create_symlink(outside, folder);

  SecureStore store(folder);
  EXPECT_TRUE(store.openError().has_value());
  EXPECT_EQ(store.get("k"), std::nullopt);
  EXPECT_FALSE(store.set("k", "new").has_value());
  EXPECT_EQ(FileSystem::shared()->status(outside)->mode, 0755u);
  EXPECT_EQ(FileSystem::shared()->status(outside / kSecureStoreFileName)->mode, 0644u);
  EXPECT_EQ(contentOf(outside / kSecureStoreFileName), storeBytes(kCanary));
  EXPECT_EQ(FileSystem::shared()->status(folder)->kind, FileKind::symlink);
}

}  // namespace
}  // namespace vernalo::platform
