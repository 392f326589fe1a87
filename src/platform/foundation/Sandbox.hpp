#pragma once
// The app's container: its root folder and the three well-known folders under it.
//
//   <root>/Documents
//   <root>/Library/Caches
//   <root>/Library/Application Support
//
// A host (or a test, see tests/support/common/TestSandbox.hpp) sets the root. By default it is
// the first of these the SDK can use: $XDG_DATA_HOME/<app>, $HOME/.local/share/<app>, and when
// HOME is unset <home>/.local/share/<app> under the account database's home for the effective user
// (an existing folder), each only where it is named; <app> being the main bundle's identifier or
// else the program's name. A candidate is used only where its folder exists or can be made (0700)
// and a file can be made in it (a read-only home is passed over); each one passed over is logged
// once, as an error naming where the data goes instead. Existing folders there are used as they
// are.
//
// Last comes the shared temporary place ($TMPDIR, else /tmp, judged where it leads: links in that
// path are followed), where any account may have made "<app>" first: only a folder of this
// process's own is used, owned by its effective user, mode 0700, checked without following links.
// "<place>/<app>" when it is such a folder (or made now), else "<place>/<app>-<euid>", else a fresh
// "<place>/<app>-<8 random hex digits>" for this run; each refusal is logged as an error. A place
// every account may change that lacks the sticky bit, or no private folder at all, gives a root
// under /dev/null where every store fails. Chosen once per process (again only when the
// environment it was chosen from changed).
//
// Folders the SDK keeps data in are made through makeFolder(), so that one a cleaner removed is
// made again only through the same checks. The folder accessors make their folder that way when
// it is missing and return its path either way; failures show when the folder is used.

#include <cstdint>
#include <filesystem>

#include "platform/foundation/FileSystem.hpp"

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

  // Makes `folder` a folder (0700 when made) with every folder missing above it, as
  // FileSystem::createFolders(folder, kOwnerOnlyDirectoryMode, enforceMode) does, for a folder the
  // SDK keeps data in: every store and the event queue make theirs through it, also again when a
  // cleaner removed them. Below the private folder of the shared temporary place, that folder must
  // still be this account's own, as at the start: made again (0700) when it is gone, and a folder
  // another account made by its name, one others may use or a link in its place fails the call
  // (EACCES, operation createFolder; logged once), so nothing of ours is written there. Any thread;
  // touches the file system.
  static FileSystem::Result<void> makeFolder(const Path& folder, bool enforceMode = false);

  // The root without one installed, as above. Any thread; touches the file system (the shared
  // place's folder is looked for, or made, on the first call only); never fails: a failure shows
  // when the folder is used.
  static Path defaultRoot();
};

}  // namespace vernalo::platform
