#include "platform/foundation/FileSystem.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/foundation/Sandbox.hpp"
#include "support/common/ChildProcess.hpp"
#include "support/common/FaultyFileSystem.hpp"
#include "support/common/ScopedUmask.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  const auto entries = FileSystem::shared()->list(folder).value();
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

mode_t modeOf(const fs::path& path) { return FileSystem::shared()->status(path).value().mode; }

std::string contentOf(const fs::path& path) {
  return FileSystem::shared()->readFile(path, 1 << 20).value();
}

// A group's answers, in its files' order: each file written with its bytes and `mode`, but the one
// at `taken`, whose name was taken already: EEXIST at `takenAt`, and `kept` still there.
void expectGroupWritten(const std::vector<FileSystem::NewFile>& group,
                        const std::vector<FileSystem::Result<void>>& results, std::size_t taken,
                        FileOperation takenAt, const std::string& kept, mode_t mode) {
  ASSERT_EQ(results.size(), group.size());
  for (std::size_t k = 0; k < group.size(); ++k) {
    SCOPED_TRACE(group[k].path.filename().string());
    if (k == taken) {
      ASSERT_FALSE(results[k].has_value());
      EXPECT_EQ(results[k].error().code, EEXIST);
      EXPECT_EQ(results[k].error().operation, takenAt);
      EXPECT_EQ(contentOf(group[k].path), kept);
      continue;
    }
    ASSERT_TRUE(results[k].has_value()) << results[k].error().message;
    EXPECT_EQ(contentOf(group[k].path), group[k].bytes);
    EXPECT_EQ(modeOf(group[k].path), mode);
  }
}

TEST(FileSystemTest, AtomicWriteReplacesContentWithModeAndLeavesNoTempFile) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto file = sandbox.root() / "data.bin";
  {
    const testing::ScopedUmask mask(0077);
    ASSERT_TRUE(files->writeAtomically(file, "first", 0644).has_value());
  }
  EXPECT_EQ(modeOf(file), 0644u);  // the mode given, not the umask's
  ASSERT_TRUE(files->writeAtomically(file, "second", kOwnerOnlyFileMode).has_value());
  EXPECT_EQ(contentOf(file), "second");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(names(sandbox.root()), std::vector<std::string>{"data.bin"});
}

// A file written ahead of its sync is created as writeNewFile creates one: the mode given whatever
// the umask, the bytes, and never over something already there.
TEST(FileSystemTest, AFileWrittenForSyncIsCreatedAsANewFile) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto file = sandbox.root() / "record";
  {
    const testing::ScopedUmask mask(0077);
    ASSERT_TRUE(files->writeNewFileForSync(file, "bytes", 0640).has_value());
  }
  EXPECT_EQ(modeOf(file), 0640u);
  EXPECT_EQ(contentOf(file), "bytes");
  ASSERT_TRUE(files->syncFile(file).has_value());
  const auto again = files->writeNewFileForSync(file, "other", kOwnerOnlyFileMode);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(again.error().operation, FileOperation::write);
  EXPECT_EQ(contentOf(file), "bytes");
  ASSERT_TRUE(files->writeNewFileForSync(sandbox.root() / "empty", "", kOwnerOnlyFileMode));
  EXPECT_EQ(contentOf(sandbox.root() / "empty"), "");
}

// A whole new file gets its name with all its bytes, through the POSIX file system's unnamed file
// and through the named route every wrapper sees: the mode given whatever the umask, never over a
// name already taken (EEXIST at the link, what is there kept), and no other name left behind,
// on success or failure; alone or in a group.
TEST(FileSystemTest, AWholeNewFileIsNamedOnlyWithAllItsBytes) {
  struct Case {
    const char* name;
    std::shared_ptr<FileSystem> files;
  };
  const Case cases[] = {
      {"posix", FileSystem::posix()},
      {"named route", std::make_shared<testing::FaultyFileSystem>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestSandbox sandbox;
    const auto file = sandbox.root() / "record";
    {
      const testing::ScopedUmask mask(0077);
      ASSERT_TRUE(c.files->writeWholeNewFileForSync(file, "bytes", 0640).has_value());
    }
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(contentOf(file), "bytes");
    ASSERT_TRUE(c.files->syncFile(file).has_value());
    const auto again = c.files->writeWholeNewFileForSync(file, "other", kOwnerOnlyFileMode);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(again.error().operation, FileOperation::link);
    EXPECT_EQ(contentOf(file), "bytes");
    const auto nowhere =
        c.files->writeWholeNewFileForSync(sandbox.root() / "gone" / "x", "b", kOwnerOnlyFileMode);
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().code, ENOENT);
    ASSERT_TRUE(c.files->writeWholeNewFileForSync(sandbox.root() / "empty", "", 0600));
    EXPECT_EQ(contentOf(sandbox.root() / "empty"), "");
    EXPECT_EQ(names(sandbox.root()), (std::vector<std::string>{"empty", "record"}));

    // A group, written together from several threads: each answer in its file's place.
    const auto folder = sandbox.root() / "group";
    ASSERT_TRUE(fs::create_directory(folder));
    std::vector<std::string> contents;
    std::vector<FileSystem::NewFile> group;
    const std::size_t count = FileSystem::kFilesPerSyncHelper * (FileSystem::kSyncHelpers + 1) + 5;
    for (std::size_t i = 0; i < count; ++i) contents.push_back("bytes of " + std::to_string(i));
    for (std::size_t i = 0; i < count; ++i) {
      group.push_back({folder / ("f" + std::to_string(i)), contents[i]});
    }
    group.insert(group.begin() + 7, FileSystem::NewFile{file, "other"});
    std::vector<FileSystem::Result<void>> results;
    {
      const testing::ScopedUmask mask(0077);
      results = c.files->writeWholeNewFilesForSync(group, 0640);
    }
    expectGroupWritten(group, results, 7, FileOperation::link, "bytes", 0640);
    EXPECT_EQ(names(folder).size(), count);
    EXPECT_EQ(names(sandbox.root()), (std::vector<std::string>{"empty", "group", "record"}));
  }
}

// A process killed in the middle of writing a whole new file leaves no name in the folder: the
// bytes it wrote belong to a file that never had one. The kill comes once the writer holds the
// unnamed file open (seen in /proc), with most of a large content still to write. On a loaded
// machine the writer may finish before it is seen or killed: its file is then whole, and a new
// writer is tried, until one is killed in its write.
TEST(FileSystemTest, AWriterKilledInAWholeNewFilesWriteLeavesNoName) {
  constexpr std::size_t kBytes = std::size_t{256} << 20;
  testing::TestSandbox sandbox;
  bool killedInItsWrite = false;
  for (int attempt = 0; attempt < 20 && !killedInItsWrite; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const auto folder = sandbox.root() / ("queue" + std::to_string(attempt));
    ASSERT_TRUE(fs::create_directory(folder));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string bytes(kBytes, 'r');
      const auto written =
          FileSystem::posix()->writeWholeNewFileForSync(folder / "record", bytes, 0600);
      ::_exit(written ? 0 : 1);
    }
    // The writer's descriptor of a file in the folder; polled, since the child has no other way
    // to tell where it is. Bounded by the write's own end.
    bool seenWriting = false;
    bool ended = false;
    int status = 0;
    while (!seenWriting && !ended) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd",
                                                      fs::directory_options::none, error)) {
        std::error_code unreadable;
        const auto target = fs::read_symlink(entry.path(), unreadable).string();
        if (target.starts_with(folder.string() + "/")) seenWriting = true;
      }
      ended = ::waitpid(child, &status, WNOHANG) == child;
    }
    if (!ended) {
      ASSERT_EQ(::kill(child, SIGKILL), 0);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    killedInItsWrite = WIFSIGNALED(status);
    if (killedInItsWrite) {
      EXPECT_TRUE(names(folder).empty()) << names(folder).front();
    } else {
      // Finished first: whole under its name, nothing else there.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(names(folder), std::vector<std::string>{"record"});
      EXPECT_EQ(fs::file_size(folder / "record"), kBytes);
    }
  }
  EXPECT_TRUE(killedInItsWrite) << "no writer was killed in its write";
}

// Makes every close() of descriptor `fd` in this process fail with `error`, leaving it open, as a
// file system that reports a failed write only at the close would: a seccomp filter, which stays
// for the life of the process (so for a child process only). False where the kernel refuses it.
bool failEveryCloseOf(int fd, int error) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr std::uint32_t kArch = 0;
  if (kArch == 0) return false;
#endif
  // The descriptor is the low word of the first argument (both architectures are little-endian).
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

constexpr const char* kCloseFailsVariable = "VERNALO_CLOSE_FAILS_FOLDER";

// Run only as the child of the test below: writes a whole new file through the unnamed file, whose
// close after the link fails.
TEST(UnnamedFileCloseChild, WritesAWholeNewFileWhoseCloseFails) {
  const char* folder = std::getenv(kCloseFailsVariable);
  if (folder == nullptr) GTEST_SKIP() << "runs as a child process only";
  const auto files = FileSystem::posix();
  const fs::path file = fs::path(folder) / "record";
  // The unnamed file takes the lowest free descriptor, the one found here.
  const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(next, 0);
  ASSERT_EQ(::close(next), 0);
  ASSERT_TRUE(failEveryCloseOf(next, EIO)) << std::strerror(errno);
  const auto written = files->writeWholeNewFileForSync(file, "bytes", kOwnerOnlyFileMode);
  ASSERT_FALSE(written.has_value()) << "the close did not fail";
  EXPECT_EQ(written.error().code, EIO);
  EXPECT_EQ(written.error().operation, FileOperation::write);
  EXPECT_EQ(written.error().path, file);  // the unnamed file's close, after its link
  // Told failed, so it has no name: a caller that writes it again holds it once.
  EXPECT_EQ(names(folder), std::vector<std::string>{});
}

// A whole new file whose write fails once it is named (the unnamed file's close, which may tell of
// a failed write) is never told failed with its name in place: the name goes first. Through the
// named route every wrapper sees, the link is the last step that can fail: a failure after it (the
// hidden name's removal) leaves the file named and the write succeeds; a failed link leaves
// nothing.
TEST(FileSystemTest, AWholeNewFileToldFailedKeepsNoName) {
  testing::TestSandbox sandbox;
  {
    const int probe = ::open(sandbox.root().c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed files here: " << std::strerror(errno);
    ::close(probe);
  }
  const auto folder = sandbox.root() / "queue";
  ASSERT_TRUE(fs::create_directory(folder));
  const auto log = sandbox.root() / "child.log";
  const int status = testing::runThisProgram(
      "UnnamedFileCloseChild.*", {std::string(kCloseFailsVariable) + "=" + folder.string()}, log,
      std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << testing::contentOf(log);
  EXPECT_NE(testing::contentOf(log).find("[  PASSED  ] 1 test."), std::string::npos)
      << testing::contentOf(log);
  EXPECT_EQ(names(folder), std::vector<std::string>{});

  struct Case {
    const char* name;
    FileOperation failing;
    bool told;                          // whether the write is told failed
    std::vector<std::string> leftover;  // names left beside the file's own
  };
  const Case cases[] = {
      {"link fails", FileOperation::link, true, {}},
      {"hidden name stays", FileOperation::remove, false, {"hidden"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto named = sandbox.root() / c.name;
    ASSERT_TRUE(fs::create_directory(named));
    testing::FaultyFileSystem faulty;
    faulty.failNth(c.failing, 1, EIO);
    const auto written = faulty.writeWholeNewFileForSync(named / "record", "bytes", 0600);
    EXPECT_EQ(written.has_value(), !c.told);
    std::vector<std::string> left;
    for (const auto& name : names(named)) {
      if (name == "record") {
        EXPECT_EQ(contentOf(named / name), "bytes");
        EXPECT_TRUE(written.has_value()) << "told failed with its name in place";
      } else {
        EXPECT_TRUE(FileSystem::isInterruptedWriteName(name)) << name;
        left.push_back("hidden");
      }
    }
    EXPECT_EQ(left, c.leftover);
  }
}

// New files written and synced as one group come out as writeNewFile creates them: the mode given
// whatever the umask, and their bytes. A name already taken fails alone (EEXIST, at the write) and
// keeps what is there; a list longer than the files ever held open at once is written whole; and
// with almost no descriptor left to the process, the files held open are synced and let go so that
// the rest still get theirs.
TEST(FileSystemTest, NewFilesWrittenAndSyncedAsAGroupAreCreatedAsNewFiles) {
  struct Case {
    const char* name;
    std::size_t count;
    std::size_t descriptorsToSpare;  // 0: the process's limit as it is
  };
  const Case cases[] = {
      {"a few", 4, 0},
      {"more than are held open", FileSystem::kMaxFilesHeldOpen * 2 + 3, 0},
      {"few descriptors to spare", 40, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestSandbox sandbox;
    const auto files = FileSystem::shared();
    ASSERT_TRUE(files->writeNewFileForSync(sandbox.root() / "taken", "kept", kOwnerOnlyFileMode));
    std::vector<std::string> contents;
    std::vector<FileSystem::NewFile> group;
    for (std::size_t i = 0; i < c.count; ++i) contents.push_back("bytes of " + std::to_string(i));
    for (std::size_t i = 0; i < c.count; ++i) {
      group.push_back({sandbox.root() / ("f" + std::to_string(i)), contents[i]});
    }
    group.insert(group.begin() + 1, FileSystem::NewFile{sandbox.root() / "taken", "other"});
    std::vector<FileSystem::Result<void>> results;
    {
      const testing::ScopedUmask mask(0077);
      rlimit before{};
      ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
      if (c.descriptorsToSpare > 0) {
        std::size_t open = 0;
        for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++open;
        rlimit tight = before;
        tight.rlim_cur = open + c.descriptorsToSpare;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
      }
      results = files->writeNewFilesAndSync(group, 0640);
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    }
    expectGroupWritten(group, results, 1, FileOperation::write, "kept", 0640);
  }
}

// Files written earlier are synced as a group with an answer for each, in order: a list longer
// than the files ever held open at once is synced whole, a name gone meanwhile fails alone
// (ENOENT) and a link in a file's place is not followed (ELOOP), both at the sync.
TEST(FileSystemTest, FilesWrittenEarlierAreSyncedAsAGroupEachWithItsOwnAnswer) {
  struct Case {
    const char* name;
    std::size_t count;
  };
  const Case cases[] = {
      {"a few", 4},
      {"more than are held open", FileSystem::kMaxFilesHeldOpen + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestSandbox sandbox;
    const auto files = FileSystem::shared();
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < c.count; ++i) {
      paths.push_back(sandbox.root() / ("f" + std::to_string(i)));
      ASSERT_TRUE(files->writeNewFileForSync(paths.back(), "bytes", kOwnerOnlyFileMode));
    }
    const auto gone = sandbox.root() / "gone";
    const auto link = sandbox.root() / "link";
    std::filesystem::create_symlink(paths.front(), link);
    paths.insert(paths.begin() + 1, gone);
    paths.insert(paths.begin() + 2, link);
    const auto results = files->syncFiles(paths);
    ASSERT_EQ(results.size(), paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
      SCOPED_TRACE(paths[k].filename().string());
      if (k == 1 || k == 2) {
        ASSERT_FALSE(results[k].has_value());
        EXPECT_EQ(results[k].error().code, k == 1 ? ENOENT : ELOOP);
        EXPECT_EQ(results[k].error().operation, FileOperation::syncFile);
        continue;
      }
      EXPECT_TRUE(results[k].has_value()) << results[k].error().message;
    }
  }
}

// A wrapper that leaves the group operation to the default sees one write and then one sync per
// file, in that order, so its power-cut model holds for the group: what was synced survives.
TEST(FaultyFileSystemTest, AGroupWrittenAndSyncedIsSeenAsItsWritesThenItsSyncs) {
  testing::TestSandbox sandbox;
  testing::FaultyFileSystem faulty;
  const auto dir = sandbox.root();
  faulty.failNth(FileOperation::syncFile, 2, EIO);
  const auto results = faulty.writeNewFilesAndSync(
      {{dir / "a", "one"}, {dir / "b", "two"}, {dir / "c", "three"}}, kOwnerOnlyFileMode);
  EXPECT_EQ(faulty.calls(FileOperation::write), 3);
  EXPECT_EQ(faulty.calls(FileOperation::syncFile), 3);
  ASSERT_EQ(results.size(), 3U);
  EXPECT_TRUE(results[0].has_value());
  ASSERT_FALSE(results[1].has_value());
  EXPECT_EQ(results[1].error().operation, FileOperation::syncFile);
  EXPECT_TRUE(results[2].has_value());
  ASSERT_TRUE(faulty.syncFolder(dir));
  faulty.powerCut();
  std::vector<std::string> entries;
  for (const auto& name : names(dir)) entries.push_back(name + "=" + contentOf(dir / name));
  EXPECT_EQ(entries, (std::vector<std::string>{"a=one", "b=", "c=three"}));
}

// Left to the default, a group sync is one syncFile() per file, in order: the wrapper's faults and
// its power-cut model hold for it.
TEST(FaultyFileSystemTest, AGroupSyncedIsSeenAsOneSyncPerFile) {
  testing::TestSandbox sandbox;
  testing::FaultyFileSystem faulty;
  const auto dir = sandbox.root();
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(faulty.writeNewFile(dir / name, name, 0600));
  ASSERT_TRUE(faulty.syncFolder(dir));
  faulty.failNth(FileOperation::syncFile, 2, EIO);
  const int before = faulty.calls(FileOperation::syncFile);
  const auto results = faulty.syncFiles({dir / "a", dir / "b", dir / "c"});
  EXPECT_EQ(faulty.calls(FileOperation::syncFile) - before, 3);
  ASSERT_EQ(results.size(), 3U);
  EXPECT_TRUE(results[0].has_value());
  EXPECT_FALSE(results[1].has_value());
  EXPECT_TRUE(results[2].has_value());
  faulty.powerCut();
  std::vector<std::string> entries;
  for (const auto& name : names(dir)) entries.push_back(name + "=" + contentOf(dir / name));
  EXPECT_EQ(entries, (std::vector<std::string>{"a=a", "b=", "c=c"}));
}

TEST(FileSystemTest, InterruptedWriteNamesAreOursOnly) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".data.bin.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp", true},
      {".x.00000000-0000-0000-0000-000000000000.tmp", true},
      {"data.bin.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp", false},   // not hidden
      {".data.bin.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.tmp", false},  // not our lower case
      {".data.bin.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.temp", false},
      {".data.bin-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp", false},
      {"..0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp", false},  // no file name
      {".data.bin.0f1e2d3c04b5a-6978-8796-a5b4c3d2e1f0.tmp", false},
      {".tmp", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileSystem::isInterruptedWriteName(c.name), c.ours) << c.name;
}

TEST(FileSystemTest, SweepRemovesOnlyOldTemporaryFilesOfOurs) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto root = sandbox.root();
  const std::string old = ".a.bin.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp";
  const std::string otherFile = ".b.bin.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.tmp";
  const std::string fresh = ".a.bin.11111111-2222-3333-4444-555555555555.tmp";
  const std::string link = ".a.bin.99999999-2222-3333-4444-555555555555.tmp";
  for (const auto& name : {old, otherFile, fresh, std::string("keep.bin")}) {
    ASSERT_TRUE(files->writeNewFile(root / name, "x", kOwnerOnlyFileMode).has_value());
  }
  fs::create_symlink(root / "keep.bin", root / link);
  const auto now = files->status(root / fresh).value().modified;
  // Backdate all but the fresh one by two minutes.
  for (const auto& name : {old, otherFile, std::string("keep.bin")}) {
    fs::last_write_time(root / name, fs::last_write_time(root / name) - std::chrono::minutes(2));
  }
  EXPECT_EQ(files->sweepInterruptedWrites(root, now, "a.bin"), 1u);
  EXPECT_EQ(names(root), (std::vector<std::string>{fresh, link, otherFile, "keep.bin"}));
  EXPECT_EQ(files->sweepInterruptedWrites(root, now), 1u);  // the other file's, too
  EXPECT_EQ(names(root), (std::vector<std::string>{fresh, link, "keep.bin"}));
  EXPECT_EQ(files->sweepInterruptedWrites(root, now + std::chrono::minutes(2)), 1u);
  EXPECT_EQ(names(root), (std::vector<std::string>{link, "keep.bin"}));  // a link stays
}

TEST(FileSystemTest, FailedWriteKeepsOldContentAndRemovesTempFile) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto file = sandbox.root() / "store.plist";
  ASSERT_TRUE(files->writeAtomically(file, "old content", kOwnerOnlyFileMode).has_value());

  // A file-size limit makes the write of the temporary file fail half-way (EFBIG).
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit tight = saved;
  tight.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto result = files->writeAtomically(file, std::string(4096, 'x'), kOwnerOnlyFileMode);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, EFBIG);
  EXPECT_EQ(result.error().operation, FileOperation::write);
  EXPECT_EQ(contentOf(file), "old content");
  EXPECT_EQ(names(sandbox.root()), std::vector<std::string>{"store.plist"});
}

TEST(FileSystemTest, WriteIntoMissingFolderFailsClearly) {
  testing::TestSandbox sandbox;
  auto result = FileSystem::shared()->writeAtomically(sandbox.root() / "missing" / "f", "x",
                                                      kOwnerOnlyFileMode);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ENOENT);
  EXPECT_EQ(result.error().path.parent_path(), sandbox.root() / "missing");
  EXPECT_NE(result.error().message.find("missing"), std::string::npos);
}

TEST(FileSystemTest, FoldersAreCreatedWithModeListedAndRemoved) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto deep = sandbox.root() / "a" / "b" / "c";
  {
    const testing::ScopedUmask mask(0077);
    ASSERT_TRUE(files->createFolders(deep, 0750).has_value());
  }
  EXPECT_EQ(modeOf(deep), 0750u);
  EXPECT_EQ(modeOf(sandbox.root() / "a"), 0750u);
  ASSERT_TRUE(files->setMode(deep, 0755).has_value());
  ASSERT_TRUE(files->createFolders(deep, 0700).has_value());
  EXPECT_EQ(modeOf(deep), 0755u);  // existing folder kept as it is
  ASSERT_TRUE(files->createFolders(deep, 0700, true).has_value());
  EXPECT_EQ(modeOf(deep), 0700u);  // unless asked to enforce

  ASSERT_TRUE(files->writeAtomically(deep / "z", "1", kOwnerOnlyFileMode).has_value());
  ASSERT_TRUE(files->writeAtomically(deep / "y", "2", kOwnerOnlyFileMode).has_value());
  EXPECT_EQ(names(deep), (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(files->createFolders(deep / "z").error().code, EEXIST);  // a file is in the way

  ASSERT_TRUE(files->remove(deep / "z").has_value());
  EXPECT_EQ(files->remove(deep / "z").error().code, ENOENT);
  EXPECT_EQ(files->remove(deep).error().code, EISDIR);  // a folder is never removed
  EXPECT_EQ(names(deep), std::vector<std::string>{"y"});
  EXPECT_EQ(files->list(sandbox.root() / "none").error().operation, FileOperation::list);
}

// What reading finds in each place: a link is not followed, nothing blocks, the bound holds.
TEST(FileSystemTest, ReadsOnlyRegularFilesWithinTheBound) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto root = sandbox.root();
  ASSERT_TRUE(files->writeAtomically(root / "ten", "0123456789", kOwnerOnlyFileMode));
  fs::create_symlink(root / "ten", root / "link");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);  // with no writer: a blocking open hangs
  fs::create_directory(root / "folder");

  struct Case {
    const char* name;
    std::uint64_t bound;
    int error;  // 0: read
  };
  for (const Case& c :
       {Case{"ten", 10, 0}, Case{"ten", 9, EFBIG}, Case{"link", 10, ELOOP},
        Case{"fifo", 10, EINVAL}, Case{"folder", 10, EISDIR}, Case{"missing", 10, ENOENT}}) {
    auto read = files->readFile(root / c.name, c.bound);
    if (c.error == 0) {
      EXPECT_EQ(read.value(), "0123456789") << c.name;
    } else {
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().code, c.error) << c.name;
      EXPECT_EQ(read.error().path, root / c.name);
      EXPECT_EQ(read.error().operation, FileOperation::read);
    }
  }
}

TEST(FileSystemTest, ListingAndStatusDescribeLinksWithoutFollowingThem) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto root = sandbox.root();
  ASSERT_TRUE(files->writeAtomically(root / "file", "abc", kOwnerOnlyFileMode));
  ASSERT_TRUE(files->createFolders(root / "folder"));
  fs::create_symlink(root / "folder", root / "link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(files->list(root).value(), (std::vector<DirectoryEntry>{{"file", FileKind::regular},
                                                                    {"folder", FileKind::directory},
                                                                    {"link", FileKind::symlink},
                                                                    {"pipe", FileKind::other}}));
  EXPECT_EQ(files->status(root / "file")->size, 3u);
  EXPECT_EQ(files->status(root / "link")->kind, FileKind::symlink);
  EXPECT_EQ(files->status(root / "none").error().code, ENOENT);
  // A link in a folder's place is accepted as it is, but its mode is never set through it.
  EXPECT_TRUE(files->createFolders(root / "link").has_value());
  EXPECT_FALSE(files->createFolders(root / "link", 0700, true).has_value());
}

TEST(FileSystemTest, ASecondNameReachesTheSameFileAndIsNeverMadeForAFolder) {
  testing::TestSandbox sandbox;
  const auto dir = sandbox.root();
  const auto files = FileSystem::shared();
  ASSERT_TRUE(files->writeAtomically(dir / "record", "content", kOwnerOnlyFileMode));
  ASSERT_TRUE(files->writeAtomically(dir / "taken", "other", kOwnerOnlyFileMode));
  ASSERT_TRUE(files->createFolder(dir / "folder", kOwnerOnlyDirectoryMode));
  fs::create_symlink(dir / "record", dir / "pointer");
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int error;  // 0: linked
  };
  const Case cases[] = {
      {"a file", "record", "second", 0},
      {"onto an existing name", "record", "taken", EEXIST},
      {"a folder", "folder", "folder-second", EPERM},
      {"a missing file", "missing", "missing-second", ENOENT},
      {"a link, linked itself", "pointer", "pointer-second", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto linked = files->link(dir / c.from, dir / c.to);
    if (c.error == 0) {
      EXPECT_TRUE(linked.has_value());
      continue;
    }
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error().code, c.error);
    EXPECT_EQ(linked.error().operation, FileOperation::link);
  }
  // The second name keeps the content once the first is gone.
  ASSERT_TRUE(files->remove(dir / "record"));
  EXPECT_EQ(contentOf(dir / "second"), "content");
  EXPECT_EQ(contentOf(dir / "taken"), "other");
  EXPECT_EQ(files->status(dir / "pointer-second").value().kind, FileKind::symlink);
  EXPECT_FALSE(fs::exists(dir / "folder-second"));
}

TEST(FileSystemTest, SetModeNeverFollowsALink) {
  testing::TestSandbox sandbox;
  const auto files = FileSystem::shared();
  const auto target = sandbox.root() / "secret";
  ASSERT_TRUE(files->writeAtomically(target, "s", kOwnerOnlyFileMode));
  fs::create_symlink(target, sandbox.root() / "link");
  auto changed = files->setMode(sandbox.root() / "link", 0644);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().operation, FileOperation::setMode);
  EXPECT_EQ(modeOf(target), 0600u);
  // Nor is a link written through: the atomic write replaces the link itself.
  ASSERT_TRUE(files->writeAtomically(sandbox.root() / "link", "new", kOwnerOnlyFileMode));
  EXPECT_EQ(contentOf(target), "s");
  EXPECT_EQ(files->status(sandbox.root() / "link")->kind, FileKind::regular);
}

// A lock tells a live holder from a gone one: held, another open of the same file is refused at
// once, in this process or another; the kernel drops it when the holder releases it or dies,
// however it dies. Only a regular file reached without a link is locked.
TEST(FileSystemTest, ALockIsHeldUntilItsHolderReleasesItOrDies) {
  testing::TestSandbox sandbox;
  const testing::ScopedUmask umask(0077);
  const auto files = FileSystem::shared();
  const auto path = sandbox.root() / "owner.lock";

  auto first = files->lockFile(path, 0640);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_TRUE(first->held());
  EXPECT_GT(first->descriptor(), 2);
  EXPECT_EQ(modeOf(path), 0640u);  // exactly the mode asked, whatever the umask
  EXPECT_NE(::fcntl(first->descriptor(), F_GETFD) & FD_CLOEXEC, 0);
  const auto second = files->lockFile(path, 0600);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  EXPECT_EQ(second.error().operation, FileOperation::lock);
  EXPECT_EQ(modeOf(path), 0640u);  // an existing file keeps its mode
  first->release();
  EXPECT_TRUE(files->lockFile(path, 0600).has_value());

  // A holder killed with SIGKILL while it holds the lock: free once it is gone.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = FileSystem::posix()->lockFile(path, 0600);
    const char byte = held ? '1' : '0';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(byte, '1');
  EXPECT_EQ(files->lockFile(path, 0600).error().code, EWOULDBLOCK);
  ::kill(child, SIGKILL);
  EXPECT_EQ(testing::awaitForkedChild(child, std::chrono::seconds(30)), -1);
  EXPECT_TRUE(files->lockFile(path, 0600).has_value());

  // Never through a link, never a folder.
  fs::create_symlink(path, sandbox.root() / "link.lock");
  EXPECT_EQ(files->lockFile(sandbox.root() / "link.lock", 0600).error().code, ELOOP);
  fs::create_directory(sandbox.root() / "folder.lock");
  EXPECT_EQ(files->lockFile(sandbox.root() / "folder.lock", 0600).error().code, EISDIR);
}

TEST(FileSystemTest, InstalledFileSystemIsTheOneInForce) {
  EXPECT_EQ(FileSystem::shared(), FileSystem::posix());
  auto faulty = std::make_shared<testing::FaultyFileSystem>();
  {
    testing::ScopedFileSystem installed(faulty);
    EXPECT_EQ(FileSystem::shared(), faulty);
  }
  EXPECT_EQ(FileSystem::shared(), FileSystem::posix());
}

// The fault wrapper's power cut: what a sequence of steps leaves on disk when the power goes.
TEST(FaultyFileSystemTest, PowerCutKeepsWhatWasSyncedAndNothingElse) {
  using Step = std::function<void(FileSystem&, const fs::path&)>;
  struct Case {
    const char* name;
    Step steps;
    std::vector<std::string> entries;  // after the cut: name=content
  };
  const auto write = [](const char* name, const char* bytes) {
    return [=](FileSystem& files, const fs::path& dir) {
      ASSERT_TRUE(files.writeNewFile(dir / name, bytes, kOwnerOnlyFileMode));
    };
  };
  const auto writeForSync = [](const char* name, const char* bytes) {
    return [=](FileSystem& files, const fs::path& dir) {
      ASSERT_TRUE(files.writeNewFileForSync(dir / name, bytes, kOwnerOnlyFileMode));
    };
  };
  auto then = [](std::vector<Step> steps) {
    return [steps](FileSystem& files, const fs::path& dir) {
      for (const auto& step : steps) step(files, dir);
    };
  };
  auto syncFile = [](const char* name) {
    return [=](FileSystem& files, const fs::path& dir) { ASSERT_TRUE(files.syncFile(dir / name)); };
  };
  auto syncFolder = [](FileSystem& files, const fs::path& dir) {
    ASSERT_TRUE(files.syncFolder(dir));
  };
  auto rename = [](const char* from, const char* to) {
    return [=](FileSystem& files, const fs::path& dir) {
      ASSERT_TRUE(files.rename(dir / from, dir / to));
    };
  };
  auto remove = [](const char* name) {
    return [=](FileSystem& files, const fs::path& dir) { ASSERT_TRUE(files.remove(dir / name)); };
  };
  auto link = [](const char* from, const char* to) {
    return [=](FileSystem& files, const fs::path& dir) {
      ASSERT_TRUE(files.link(dir / from, dir / to));
    };
  };
  auto atomic = [](const char* name, const char* bytes) {
    return [=](FileSystem& files, const fs::path& dir) {
      ASSERT_TRUE(files.writeAtomically(dir / name, bytes, kOwnerOnlyFileMode));
    };
  };
  const std::vector<Case> cases = {
      {"atomic write", atomic("old", "new"), {"old=new"}},
      {"no folder sync", then({write("t", "new"), syncFile("t"), rename("t", "old")}), {"old=old"}},
      {"content never synced", then({write("n", "data"), syncFolder}), {"n=", "old=old"}},
      {"all synced", then({write("n", "data"), syncFile("n"), syncFolder}), {"n=data", "old=old"}},
      {"written for sync, never synced",
       then({writeForSync("n", "data"), syncFolder}),
       {"n=", "old=old"}},
      {"written for sync, then synced",
       then({writeForSync("n", "data"), syncFile("n"), syncFolder}),
       {"n=data", "old=old"}},
      {"unsynced removal", remove("old"), {"old=old"}},
      {"synced removal", then({remove("old"), syncFolder}), {}},
      // A second name shares the file: its content, durable or not, goes with it.
      {"second name, first removed, synced",
       then({link("old", "kept"), remove("old"), syncFolder}),
       {"kept=old"}},
      {"second name never synced", link("old", "kept"), {"old=old"}},
      {"second name of a file never synced",
       then({write("n", "data"), syncFolder, link("n", "m"), remove("n"), syncFolder}),
       {"m=", "old=old"}},
  };
  for (const auto& c : cases) {
    testing::TestSandbox sandbox;
    const auto dir = sandbox.root();
    ASSERT_TRUE(FileSystem::posix()->writeAtomically(dir / "old", "old", kOwnerOnlyFileMode));
    testing::FaultyFileSystem faulty;
    c.steps(faulty, dir);
    faulty.powerCut();
    std::vector<std::string> entries;
    for (const auto& name : names(dir)) entries.push_back(name + "=" + contentOf(dir / name));
    EXPECT_EQ(entries, c.entries) << c.name;
  }
}

TEST(FaultyFileSystemTest, FaultsHitTheChosenCallWithTheChosenError) {
  testing::TestSandbox sandbox;
  testing::FaultyFileSystem faulty;
  const auto file = sandbox.root() / "f";
  faulty.failNth(FileOperation::rename, 2, EIO);
  ASSERT_TRUE(faulty.writeAtomically(file, "one", kOwnerOnlyFileMode));
  auto second = faulty.writeAtomically(file, "two", kOwnerOnlyFileMode);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code, EIO);
  EXPECT_EQ(second.error().operation, FileOperation::rename);
  EXPECT_TRUE(faulty.writeAtomically(file, "three", kOwnerOnlyFileMode).has_value());
  EXPECT_EQ(faulty.calls(FileOperation::rename), 3);

  faulty.failAlways(FileOperation::write, ENOSPC);
  for (int i = 0; i < 2; ++i) {
    auto full = faulty.writeAtomically(file, "four", kOwnerOnlyFileMode);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().code, ENOSPC);
  }
  faulty.clearFaults();
  EXPECT_EQ(contentOf(file), "three");
  EXPECT_EQ(names(sandbox.root()), std::vector<std::string>{"f"});  // half-written temps removed
}

TEST(SandboxTest, FoldersLiveUnderTheInstalledRoot) {
  testing::TestSandbox sandbox;
  EXPECT_EQ(Sandbox::root(), sandbox.root());
  EXPECT_EQ(Sandbox::documents(), sandbox.root() / "Documents");
  EXPECT_EQ(Sandbox::caches(), sandbox.root() / "Library" / "Caches");
  EXPECT_EQ(Sandbox::applicationSupport(), sandbox.root() / "Library" / "Application Support");
  EXPECT_EQ(FileSystem::shared()->status(sandbox.root() / "Library" / "Application Support")->kind,
            FileKind::directory);
  EXPECT_EQ(modeOf(Sandbox::documents()), 0700u);
}

TEST(SandboxTest, NestedTestSandboxesRestoreAndCleanUp) {
  const auto outerDefault = Sandbox::installedRoot();
  fs::path inner;
  {
    testing::TestSandbox a;
    {
      testing::TestSandbox b;
      inner = b.root();
      EXPECT_NE(a.root(), b.root());
      EXPECT_EQ(Sandbox::root(), b.root());
    }
    EXPECT_EQ(Sandbox::root(), a.root());
    EXPECT_FALSE(fs::exists(inner));
  }
  EXPECT_EQ(Sandbox::installedRoot(), outerDefault);
}

TEST(SandboxTest, DefaultRootIsUnderXdgDataHome) {
  const char* saved = std::getenv("XDG_DATA_HOME");
  std::string keep = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(Sandbox::defaultRoot().parent_path(), fs::path("/xdg/data"));
  if (saved) {
    setenv("XDG_DATA_HOME", keep.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace vernalo::platform
