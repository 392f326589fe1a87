#pragma once
// The app's container: its root folder and the three well-known folders under it.
//
//   <root>/Documents
//   <root>/Library/Caches
//   <root>/Library/Application Support
//
// A host (or a test, see tests/support/common/TestSandbox.hpp) sets the root; by default it is
// $XDG_DATA_HOME/<app> (~/.local/share/<app> when XDG_DATA_HOME is unset), <app> being the main
// bundle's identifier or else the program's name. The folder accessors create their folder (0700)
// when it is missing and return its path either way; creation errors show when the folder is used.

#include <cstdint>
#include <filesystem>

namespace vernalo::platform {

class Sandbox {
 public:
  using Path = std::filesystem::path;

  static Path root();
  // Installs a root for the whole process; an empty path restores the default. Thread-safe.
  static void setRoot(const Path& root);
  // The root a host or test installed; empty when the default is in force.
  static Path installedRoot();
  // Rises by one on every setRoot(); owners of files under the root reopen when it changed.
  static std::uint64_t generation();

  static Path documents();
  static Path caches();
  static Path applicationSupport();
  static Path library();
  static Path preferences();  // <root>/Library/Preferences, where user defaults live

  static Path defaultRoot();
};

}  // namespace vernalo::platform
