// The file system's writes under a file-size limit: each kind of write past the limit fails with
// EFBIG, its message naming the limit, and leaves nothing behind; SIGXFSZ never reaches the host
// (its disposition untouched), and a SIGXFSZ the host had pending before stays pending.

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.hpp"
#include "support/common/FileSizeLimit.hpp"
#include "support/common/TestSandbox.hpp"

namespace vernalo::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedFileSizeLimit;

constexpr rlim_t kLimit = 64 * 1024;
const std::string kFits(1024, 'f');
const std::string kPast(2 * kLimit, 'p');

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  const auto entries = FileSystem::shared()->list(folder).value();
  for (const auto& entry : entries) out.push_back(entry.name);
  return out;
}

bool sigxfszPending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGXFSZ) == 1;
}

bool sigxfszBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGXFSZ) == 1;
}

// Each kind of write, of `bytes` at `file` in `folder`: the outcome for `file`. The group writes
// put a file that fits ("fits") beside it.
struct WriteKind {
  const char* name;
  std::function<FileSystem::Result<void>(FileSystem&, const fs::path& file, std::string_view bytes)>
      write;
  std::vector<std::string> left;  // what the folder holds afterwards, past the limit
};

// A group write of a file that fits ("fits") and then the file at `file`: the outcome of the
// latter (the former must succeed).
using GroupWrite = std::function<std::vector<FileSystem::Result<void>>(
    FileSystem&, const std::vector<FileSystem::NewFile>&)>;
WriteKind groupKind(const char* name, GroupWrite write) {
  return {name,
          [write](FileSystem& files, const fs::path& file, std::string_view bytes) {
            auto results = write(files, {{file.parent_path() / "fits", kFits}, {file, bytes}});
            EXPECT_TRUE(results.at(0).has_value());
            return results.at(1);
          },
          {"fits"}};
}

std::vector<WriteKind> writeKinds() {
  return {
      {"writeNewFile",
       [](FileSystem& files, const fs::path& file, std::string_view bytes) {
         return files.writeNewFile(file, bytes, kOwnerOnlyFileMode);
       },
       {}},
      {"writeNewFileForSync",
       [](FileSystem& files, const fs::path& file, std::string_view bytes) {
         return files.writeNewFileForSync(file, bytes, kOwnerOnlyFileMode);
       },
       {}},
      {"writeWholeNewFileForSync (unnamed file)",
       [](FileSystem& files, const fs::path& file, std::string_view bytes) {
         return files.writeWholeNewFileForSync(file, bytes, kOwnerOnlyFileMode);
       },
       {}},
      {"writeWholeNewFileForSync (temporary name)",
       [](FileSystem& files, const fs::path& file, std::string_view bytes) {
         return files.FileSystem::writeWholeNewFileForSync(file, bytes, kOwnerOnlyFileMode);
       },
       {}},
      groupKind("writeWholeNewFilesForSync",
                [](FileSystem& files, const std::vector<FileSystem::NewFile>& group) {
                  return files.writeWholeNewFilesForSync(group, kOwnerOnlyFileMode);
                }),
      groupKind("writeNewFilesAndSync",
                [](FileSystem& files, const std::vector<FileSystem::NewFile>& group) {
                  return files.writeNewFilesAndSync(group, kOwnerOnlyFileMode);
                }),
      groupKind("replaceAllAtomically",
                [](FileSystem& files, const std::vector<FileSystem::NewFile>& group) {
                  std::vector<FileSystem::Replacement> replacements;
                  for (const auto& file : group) replacements.push_back({file.path, file.bytes});
                  return files.replaceAllAtomically(replacements, kOwnerOnlyFileMode);
                }),
      {"writeAtomically over a file",
       [](FileSystem& files, const fs::path& file, std::string_view bytes) {
         EXPECT_TRUE(files.writeAtomically(file, "old", kOwnerOnlyFileMode).has_value());
         auto written = files.writeAtomically(file, bytes, kOwnerOnlyFileMode);
         if (bytes.size() > kLimit) {
           EXPECT_EQ(files.readFile(file, kLimit).value(), "old");
         }
         return written;
       },
       {"record"}},
  };
}

TEST(FileSizeLimitTest, EachWritePastTheLimitFailsClearlyLeavesNothingAndRaisesNothing) {
  const auto files = FileSystem::shared();
  for (const auto& kind : writeKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TestSandbox sandbox;
    const fs::path file = sandbox.root() / "record";
    FileSystem::Result<void> written;
    {
      ScopedFileSizeLimit limit(kLimit);
      written = kind.write(*files, file, kPast);
      EXPECT_EQ(ScopedFileSizeLimit::delivered(), 0) << "SIGXFSZ reached the host";
      // The host's disposition is the one in force, the thread's mask as it was.
      struct sigaction now {};
      sigaction(SIGXFSZ, nullptr, &now);
      EXPECT_EQ(now.sa_handler, &ScopedFileSizeLimit::count);
      EXPECT_FALSE(sigxfszBlocked());
      EXPECT_FALSE(sigxfszPending());
    }
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, EFBIG);
    EXPECT_EQ(written.error().operation, FileOperation::write);
    EXPECT_NE(written.error().message.find("file-size limit of 65536 bytes"), std::string::npos)
        << written.error().message;
    EXPECT_EQ(names(sandbox.root()), kind.left);
  }
}

TEST(FileSizeLimitTest, EachWriteThatFitsUnderTheLimitIsWhole) {
  // The control: the same writes of a file under the limit.
  const auto files = FileSystem::shared();
  for (const auto& kind : writeKinds()) {
    SCOPED_TRACE(kind.name);
    testing::TestSandbox sandbox;
    const fs::path file = sandbox.root() / "record";
    const std::string under(kLimit, 'u');
    {
      ScopedFileSizeLimit limit(kLimit);
      ASSERT_TRUE(kind.write(*files, file, under).has_value());
      EXPECT_EQ(ScopedFileSizeLimit::delivered(), 0);
    }
    EXPECT_EQ(files->readFile(file, kLimit).value(), under);
  }
}

TEST(FileSizeLimitTest, TheHostsOwnSigxfszIsLeftAsItWas) {
  // Whatever the host's thread had of SIGXFSZ before a write that meets the limit is what it has
  // after: not blocked and nothing pending; blocked and nothing pending (the write's own signal
  // taken off); blocked with one pending that the host raised (still pending, not taken).
  struct Row {
    const char* name;
    bool blocked;
    bool pending;
  };
  const auto files = FileSystem::shared();
  for (const Row row : {Row{"open", false, false}, Row{"blocked", true, false},
                        Row{"blocked and pending", true, true}}) {
    SCOPED_TRACE(row.name);
    testing::TestSandbox sandbox;
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    sigset_t before;
    pthread_sigmask(row.blocked ? SIG_BLOCK : SIG_UNBLOCK, &only, &before);
    bool pendingAfter = false;
    bool blockedAfter = false;
    int delivered = 0;
    {
      ScopedFileSizeLimit limit(kLimit);
      if (row.pending) ::pthread_kill(::pthread_self(), SIGXFSZ);
      ASSERT_EQ(sigxfszPending(), row.pending);
      auto written = files->writeAtomically(sandbox.root() / "record", kPast, kOwnerOnlyFileMode);
      EXPECT_EQ(written.error().code, EFBIG);
      pendingAfter = sigxfszPending();
      blockedAfter = sigxfszBlocked();
      // The test takes the host's signal off itself, before its handler goes.
      const timespec now{};
      if (pendingAfter) (void)sigtimedwait(&only, nullptr, &now);
      delivered = ScopedFileSizeLimit::delivered();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    EXPECT_EQ(pendingAfter, row.pending);
    EXPECT_EQ(blockedAfter, row.blocked);
    EXPECT_EQ(delivered, 0);
  }
}

TEST(FileSizeLimitTest, TheLimitIsReadAndASizeBeyondItIsToldBeforeAnyWrite) {
  const fs::path file = "/nowhere/record";
  {
    ScopedFileSizeLimit limit(kLimit);
    EXPECT_EQ(FileSystem::fileSizeLimit(), std::optional<std::uint64_t>(kLimit));
    EXPECT_FALSE(FileSystem::beyondFileSizeLimit(file, kLimit).has_value());
    const auto beyond = FileSystem::beyondFileSizeLimit(file, kLimit + 1);
    ASSERT_TRUE(beyond.has_value());
    EXPECT_EQ(beyond->code, EFBIG);
    EXPECT_EQ(beyond->operation, FileOperation::write);
    EXPECT_EQ(beyond->path, file);
    EXPECT_NE(beyond->message.find("65537 bytes, beyond the process's file-size limit of 65536"),
              std::string::npos)
        << beyond->message;
  }
  struct rlimit now {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &now), 0);
  if (now.rlim_cur == RLIM_INFINITY) {
    EXPECT_FALSE(FileSystem::fileSizeLimit().has_value());
    EXPECT_FALSE(FileSystem::beyondFileSizeLimit(file, kPast.size()).has_value());
  }
}

}  // namespace
}  // namespace vernalo::platform
