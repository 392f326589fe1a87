#pragma once
// The app's container: its root folder and the three well-known folders under it.
//
//   <root>/Documents
//   <root>/Library/Caches
//   <root>/Library/Application Support
//
// A host (or a test, see tests/support/common/TestSandbox.hpp) sets the root; by default it is
// $XDG_DATA_HOME/<app> (~/.local/share/<app> when XDG_DATA_HOME is unset, and the account
// database's home for the effective user when HOME is unset too), <app> being the main bundle's
// identifier or else the program's name. Existing folders there are used as they are.
//
// With no home at all the root is in the shared temporary place ($TMPDIR, else /tmp), where any
// account may have made "<app>" first: only a folder of this process's own is used, owned by its
// effective user, mode 0700, checked without following links. "<place>/<app>" when it is such a
// folder (or made now), else "<place>/<app>-<euid>", else a fresh "<place>/<app>-<8 random hex
// digits>" for this run; each refusal is logged as an error. A place every account may change that
// lacks the sticky bit, or no private folder at all, gives a root under /dev/null where every store
// fails. Found once per process.
//
// The folder accessors create their folder (0700) when it is missing and return its path either
// way; creation errors show when the folder is used.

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

  // The root without one installed, as above. Any thread; touches the file system (the shared
  // place's folder is looked for, or made, on the first call only); never fails: a failure shows
  // when the folder is used.
  static Path defaultRoot();
};

}  // namespace vernalo::platform
