#include "platform/foundation/Sandbox.hpp"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

namespace {

// Two locks, never held together: `mutex` guards the installed root, `sharedMutex` the private
// folder found (or made) in the shared temporary place, held while it is looked for so that two
// threads never make two.
struct State {
  std::mutex mutex;
  Sandbox::Path root;  // empty: the default
  std::atomic<std::uint64_t> generation{0};
  std::mutex sharedMutex;
  Sandbox::Path sharedWanted;  // the shared place's folder asked for ("/tmp/<app>")
  Sandbox::Path sharedFound;   // the private folder used for it
};

State& state() {
  static auto* s = new State();  // never destroyed: used from threads that outlive main
  return *s;
}

Logger& sandboxLog() {
  static auto* log = new Logger("Vernalo", "Sandbox");  // never destroyed
  return *log;
}

Sandbox::Path ensured(Sandbox::Path path) {
  const auto fileSystem = FileSystem::shared();
  const auto existing = fileSystem->status(path);
  if (!existing || existing->kind != FileKind::directory) {
    (void)fileSystem->createFolders(path, kOwnerOnlyDirectoryMode);
  }
  return path;
}

// The home folder the account database gives the effective user: none when it has no entry, or
// the entry's folder is not an existing folder ("/nonexistent" of a service account).
std::optional<Sandbox::Path> accountHome() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (1U << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  const Sandbox::Path home(found->pw_dir);
  const auto status = FileSystem::shared()->status(home);
  if (!status || status->kind != FileKind::directory) return std::nullopt;
  return home;
}

// Where the user's data lives: $XDG_DATA_HOME, else $HOME/.local/share, else the account
// database's home; none when nothing names one.
std::optional<Sandbox::Path> dataHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return Sandbox::Path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return Sandbox::Path(home) / ".local" / "share";
  }
  if (auto home = accountHome()) return *home / ".local" / "share";
  return std::nullopt;
}

// The shared temporary place: $TMPDIR when it names an absolute path (not taken from the caller's
// environment by a set-user-ID host), else /tmp.
Sandbox::Path sharedPlace() {
  const char* tmp = ::secure_getenv("TMPDIR");
  if (tmp != nullptr && tmp[0] == '/') return Sandbox::Path(tmp);
  return "/tmp";
}

// Why the folder at `path` is not this process's private folder; none when it is: a folder (a
// link is never followed) owned by the effective user that no one else may enter or change.
std::optional<std::string> notPrivate(const FileSystem::Result<FileStatus>& status) {
  if (!status) return status.error().message;
  if (status->kind == FileKind::symlink) return "it is a link";
  if (status->kind != FileKind::directory) return "it is not a folder";
  if (status->owner != ::geteuid()) {
    return "another account (uid " + std::to_string(status->owner) + ") owns it";
  }
  if ((status->mode & 077) != 0) return "other accounts may use it";
  return std::nullopt;
}

// The folder at `path` when it is this process's private folder, made (0700) when nothing is
// there; none (with why in `why`) when anything else is in its place.
std::optional<Sandbox::Path> privateFolderAt(const Sandbox::Path& path, std::string& why) {
  const auto fileSystem = FileSystem::shared();
  auto status = fileSystem->status(path);
  if (!status && status.error().code == ENOENT) {
    const auto made = fileSystem->createFolder(path, kOwnerOnlyDirectoryMode);
    if (!made && made.error().code != EEXIST) {
      why = made.error().message;
      return std::nullopt;
    }
    status = fileSystem->status(path);  // checked again: made now, or by someone else meanwhile
  }
  if (auto reason = notPrivate(status)) {
    why = *reason;
    return std::nullopt;
  }
  return path;
}

// A fresh private folder "<wanted>-<8 random hex digits>" (0700, a name nobody held); none when
// the place allows none.
std::optional<Sandbox::Path> freshPrivateFolder(const Sandbox::Path& wanted, std::string& why) {
  const auto fileSystem = FileSystem::shared();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const Sandbox::Path fresh =
        wanted.string() + "-" + Uuid::random().lowercaseString().substr(0, 8);
    const auto made = fileSystem->createFolder(fresh, kOwnerOnlyDirectoryMode);
    if (made) return fresh;
    why = made.error().message;
    if (made.error().code != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The private folder that stands for `wanted` (a folder of the shared place): `wanted` itself when
// it is this process's own (or made now), else "<wanted>-<euid>" on the same terms, else a fresh
// folder; never one another account made, one others may write, or a link. When none can be had,
// a path under /dev/null, where every store fails with an error instead of writing elsewhere.
Sandbox::Path privateSharedFolder(const Sandbox::Path& wanted) {
  const Sandbox::Path parent = wanted.parent_path();
  const auto place = FileSystem::shared()->status(parent);
  // Others may write the place but not remove what is not theirs: the sticky bit. Without it a
  // folder found private now could be renamed away and replaced by another account's.
  if (place && (place->mode & 0002) != 0 && (place->mode & S_ISVTX) == 0) {
    sandboxLog().log(LogType::error, "No private data folder: " + parent.string() +
                                         " may be changed by every account; no data is kept");
    return Sandbox::Path("/dev/null") / wanted.filename();
  }
  std::string why;
  if (auto own = privateFolderAt(wanted, why)) return *own;
  std::string refused =
      "The data folder " + wanted.string() + " is not this account's own (" + why + "); ";
  const Sandbox::Path named = wanted.string() + "-" + std::to_string(::geteuid());
  if (auto own = privateFolderAt(named, why)) {
    sandboxLog().log(LogType::error, refused + "data is kept in " + named.string());
    return *own;
  }
  refused += "nor is " + named.string() + " (" + why + "); ";
  if (auto fresh = freshPrivateFolder(wanted, why)) {
    sandboxLog().log(LogType::error, refused + "data is kept in the new folder " + fresh->string() +
                                         " for this run only");
    return *fresh;
  }
  sandboxLog().log(LogType::error,
                   refused + "no private folder could be made (" + why + "); no data is kept");
  return Sandbox::Path("/dev/null") / wanted.filename();
}

}  // namespace

Sandbox::Path Sandbox::defaultRoot() {
  std::string app;
  if (auto id = Bundle::main()->bundleIdentifier()) app = *id;
  if (app.empty() || app.find('/') != std::string::npos || app == "." || app == "..") {
    app = program_invocation_short_name;
  }
  if (app.empty()) app = "Vernalo";
  if (auto home = dataHome()) return *home / app;
  // A place every account shares: only a folder of this process's own, found once per process.
  const Path wanted = sharedPlace() / app;
  std::lock_guard lock(state().sharedMutex);
  if (state().sharedWanted != wanted || state().sharedFound.empty()) {
    state().sharedFound = privateSharedFolder(wanted);
    state().sharedWanted = wanted;
  }
  return state().sharedFound;
}

Sandbox::Path Sandbox::root() {
  {
    std::lock_guard lock(state().mutex);
    if (!state().root.empty()) return state().root;
  }
  return defaultRoot();
}

Sandbox::Path Sandbox::installedRoot() {
  std::lock_guard lock(state().mutex);
  return state().root;
}

void Sandbox::setRoot(const Path& root) {
  std::lock_guard lock(state().mutex);
  state().root = root;
  state().generation.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t Sandbox::generation() { return state().generation.load(std::memory_order_acquire); }

Sandbox::Path Sandbox::documents() { return ensured(root() / "Documents"); }
Sandbox::Path Sandbox::library() { return ensured(root() / "Library"); }
Sandbox::Path Sandbox::caches() { return ensured(root() / "Library" / "Caches"); }
Sandbox::Path Sandbox::applicationSupport() {
  return ensured(root() / "Library" / "Application Support");
}
Sandbox::Path Sandbox::preferences() { return ensured(root() / "Library" / "Preferences"); }

}  // namespace vernalo::platform
