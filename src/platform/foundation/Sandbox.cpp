#include "platform/foundation/Sandbox.hpp"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

namespace {

// What the default root is chosen from; chosen again only when one of them changes.
struct ChoiceInputs {
  std::string app;
  std::optional<std::string> xdgDataHome;
  std::optional<std::string> home;
  std::optional<std::string> tmpdir;
  uid_t euid = 0;
  bool operator==(const ChoiceInputs&) const = default;
};

// Three locks, never held together: `mutex` guards the installed root, `choiceMutex` the default
// root chosen (held while it is chosen, so that two threads never make two folders), `logMutex`
// which private folders' refusals were logged.
struct State {
  std::mutex mutex;
  Sandbox::Path root;  // empty: the default
  std::atomic<std::uint64_t> generation{0};

  std::mutex choiceMutex;
  std::optional<ChoiceInputs> chosenFrom;
  Sandbox::Path chosen;
  // Every private folder of the shared temporary place chosen in this process: what is made below
  // one of them is made only while it is still this account's own.
  std::vector<Sandbox::Path> privateRoots;

  std::mutex logMutex;
  std::set<Sandbox::Path> refusalLogged;  // private folders found taken since they were last made
};

State& state() {
  static auto* s = new State();  // never destroyed: used from threads that outlive main
  return *s;
}

Logger& sandboxLog() {
  static auto* log = new Logger("Vernalo", "Sandbox");  // never destroyed
  return *log;
}

std::optional<std::string> variable(const char* name, bool secure = false) {
  const char* value = secure ? ::secure_getenv(name) : std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ChoiceInputs currentInputs() {
  ChoiceInputs inputs;
  if (auto id = Bundle::main()->bundleIdentifier()) inputs.app = *id;
  if (inputs.app.empty() || inputs.app.find('/') != std::string::npos || inputs.app == "." ||
      inputs.app == "..") {
    inputs.app = program_invocation_short_name;
  }
  if (inputs.app.empty()) inputs.app = "Vernalo";
  inputs.xdgDataHome = variable("XDG_DATA_HOME");
  inputs.home = variable("HOME");
  // Not taken from the caller's environment by a set-user-ID host.
  inputs.tmpdir = variable("TMPDIR", /*secure=*/true);
  inputs.euid = ::geteuid();
  return inputs;
}

// The home folder the account database gives the effective user: none when it has no entry, or
// the entry's folder is not an existing folder ("/nonexistent" of a service account).
std::optional<Sandbox::Path> accountHome(uid_t euid) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(euid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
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

// Where the user's data may live, in order: $XDG_DATA_HOME, $HOME/.local/share, and without HOME
// the account database's home; each only where it is named.
std::vector<Sandbox::Path> dataHomes(const ChoiceInputs& inputs) {
  std::vector<Sandbox::Path> homes;
  if (inputs.xdgDataHome && inputs.xdgDataHome->starts_with('/')) {
    homes.emplace_back(*inputs.xdgDataHome);
  }
  if (inputs.home && !inputs.home->empty()) {
    homes.push_back(Sandbox::Path(*inputs.home) / ".local" / "share");
  } else if (auto home = accountHome(inputs.euid)) {
    homes.push_back(*home / ".local" / "share");
  }
  for (auto& home : homes) home = home.lexically_normal();
  homes.erase(std::unique(homes.begin(), homes.end()), homes.end());
  return homes;
}

// Whether the SDK can keep its data in `folder`: it exists or can be made (0700, with what is
// missing above it), and a file can be made in it (a read-only mount or a folder of another
// account's refuses it). None, or why not.
std::optional<std::string> notWritable(const Sandbox::Path& folder) {
  const auto fileSystem = FileSystem::shared();
  if (auto made = fileSystem->createFolders(folder, kOwnerOnlyDirectoryMode); !made) {
    return made.error().message;
  }
  const Sandbox::Path probe = folder / (".write-check-" + std::to_string(::getpid()));
  auto written = fileSystem->writeNewFile(probe, "", kOwnerOnlyFileMode);
  if (!written && written.error().code == EEXIST) {
    // Left by an earlier process of this number that ended before removing it.
    if (fileSystem->remove(probe))
      written = fileSystem->writeNewFile(probe, "", kOwnerOnlyFileMode);
  }
  if (!written) return written.error().message;
  (void)fileSystem->remove(probe);
  return std::nullopt;
}

// The shared temporary place, judged where it leads: $TMPDIR when it names an absolute path, else
// /tmp, with every link in that path followed (a TMPDIR that is a link to a 1777 folder is that
// folder). As named when it cannot be resolved: the folders made in it then fail.
Sandbox::Path sharedPlace(const ChoiceInputs& inputs) {
  Sandbox::Path place = inputs.tmpdir && inputs.tmpdir->starts_with('/')
                            ? Sandbox::Path(*inputs.tmpdir)
                            : Sandbox::Path("/tmp");
  std::error_code error;
  auto resolved = std::filesystem::canonical(place, error);
  return error ? place : resolved;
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
// there; none (with why in `why`) when anything else is in its place. `made` tells whether this
// call made it.
std::optional<Sandbox::Path> privateFolderAt(const Sandbox::Path& path, std::string& why,
                                             bool* made = nullptr) {
  const auto fileSystem = FileSystem::shared();
  auto status = fileSystem->status(path);
  if (!status && status.error().code == ENOENT) {
    const auto created = fileSystem->createFolder(path, kOwnerOnlyDirectoryMode);
    if (!created && created.error().code != EEXIST) {
      why = created.error().message;
      return std::nullopt;
    }
    if (created) (void)fileSystem->syncFolder(path.parent_path());
    if (made != nullptr) *made = created.has_value();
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

// The default root for `inputs`: the first data home whose app folder the SDK can write, else the
// private folder of the shared place. Each home passed over is logged once, with where the data
// goes instead. Called under choiceMutex; records a private folder in privateRoots.
Sandbox::Path chooseRoot(const ChoiceInputs& inputs) {
  std::vector<std::string> passedOver;
  Sandbox::Path chosen;
  for (const auto& home : dataHomes(inputs)) {
    const Sandbox::Path folder = home / inputs.app;
    if (auto why = notWritable(folder)) {
      passedOver.push_back("The data folder " + folder.string() + " cannot be used (" + *why +
                           "); ");
      continue;
    }
    chosen = folder;
    break;
  }
  if (chosen.empty()) {
    chosen = privateSharedFolder(sharedPlace(inputs) / inputs.app);
    if (!chosen.string().starts_with("/dev/null/") &&
        std::find(state().privateRoots.begin(), state().privateRoots.end(), chosen) ==
            state().privateRoots.end()) {
      state().privateRoots.push_back(chosen);
    }
  }
  const std::string outcome = chosen.string().starts_with("/dev/null/")
                                  ? "no data is kept"
                                  : "data is kept in " + chosen.string();
  for (const auto& line : passedOver) sandboxLog().log(LogType::error, line + outcome);
  return chosen;
}

// The private folder of the shared place that `folder` is in (or is), if any.
std::optional<Sandbox::Path> privateRootOf(const Sandbox::Path& folder) {
  const Sandbox::Path normal = folder.lexically_normal();
  std::lock_guard lock(state().choiceMutex);
  for (const auto& root : state().privateRoots) {
    const auto below = normal.lexically_relative(root);
    if (!below.empty() && *below.begin() != "..") return root;
  }
  return std::nullopt;
}

// Whether the private folder `root` is still this account's own, made again (0700, through the
// same checks as at the start) when a cleaner removed it; the error for `folder` when it is not.
std::optional<FileError> keepPrivate(const Sandbox::Path& root, const Sandbox::Path& folder,
                                     bool makeAgain) {
  const auto status = FileSystem::shared()->status(root);
  auto why = notPrivate(status);
  if (!why) return std::nullopt;
  if (makeAgain && !status && status.error().code == ENOENT) {
    std::string refused;
    bool made = false;
    if (privateFolderAt(root, refused, &made)) {
      std::lock_guard lock(state().logMutex);
      state().refusalLogged.erase(root);
      if (made) {
        sandboxLog().log(LogType::error, "The data folder " + root.string() +
                                             " was removed while the app ran and is made again; "
                                             "what it held is lost");
      }
      return std::nullopt;
    }
    why = std::move(refused);
  }
  {
    std::lock_guard lock(state().logMutex);
    if (state().refusalLogged.insert(root).second) {
      sandboxLog().log(LogType::error, "The data folder " + root.string() +
                                           " was removed while the app ran and is no longer this "
                                           "account's own (" +
                                           *why + "); nothing is kept there");
    }
  }
  return FileError{EACCES, FileOperation::createFolder, folder,
                   "create folder " + folder.string() + ": the data folder " + root.string() +
                       " is not this account's own (" + *why + ")"};
}

Sandbox::Path ensured(Sandbox::Path path) {
  const auto existing = FileSystem::shared()->status(path);
  if (!existing || existing->kind != FileKind::directory || privateRootOf(path)) {
    (void)Sandbox::makeFolder(path);
  }
  return path;
}

}  // namespace

Sandbox::Path Sandbox::defaultRoot() {
  ChoiceInputs inputs = currentInputs();
  std::lock_guard lock(state().choiceMutex);
  if (state().chosenFrom != inputs) {
    state().chosen = chooseRoot(inputs);
    state().chosenFrom = std::move(inputs);
  }
  return state().chosen;
}

FileSystem::Result<void> Sandbox::makeFolder(const Path& folder, bool enforceMode) {
  const auto root = privateRootOf(folder);
  if (root) {
    if (auto refused = keepPrivate(*root, folder, /*makeAgain=*/true)) {
      return std::unexpected(std::move(*refused));
    }
  }
  auto made = FileSystem::shared()->createFolders(folder, kOwnerOnlyDirectoryMode, enforceMode);
  // Checked again: a folder removed and taken by another account meanwhile holds nothing of ours
  // beyond the folders just made.
  if (made && root) {
    if (auto refused = keepPrivate(*root, folder, /*makeAgain=*/false)) {
      return std::unexpected(std::move(*refused));
    }
  }
  return made;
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
