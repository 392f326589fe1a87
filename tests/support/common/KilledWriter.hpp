#pragma once
// Makes this process a writer killed in the middle of an atomic write: from now on, the end of any
// write of a file under a hidden temporary name (FileSystem::temporaryPathFor()) kills the process
// by SIGKILL, every byte of that file written and nothing renamed, synced or removed yet, which is
// what a kill there leaves on the disk. For a child process (runThisProgram()) only: the file
// system it installs stays in force until the process is gone.
//
//   dieAtTheNextTemporaryWrite();
//   store.set("token", secret);  // never returns

#include <csignal>
#include <filesystem>
#include <memory>

#include "support/common/FaultyFileSystem.hpp"

namespace vernalo::testing {

inline void dieAtTheNextTemporaryWrite() {
  auto disk = std::make_shared<FaultyFileSystem>();
  disk->afterEachWrite([](const std::filesystem::path& path, bool) {
    if (platform::FileSystem::isInterruptedWriteName(path.filename().string())) {
      std::raise(SIGKILL);
    }
  });
  platform::FileSystem::install(std::move(disk));
}

}  // namespace vernalo::testing
