#include "platform/foundation/PropertyListFile.hpp"

#include <cerrno>

#include "platform/foundation/Sandbox.hpp"

namespace vernalo::platform {

namespace {

// Damaged copies, and foreign entries, set aside beside one store file; beyond that many the entry
// stays in place.
constexpr int kMaxCopiesAside = 100;

// The first name beside `file` that nothing occupies, of "<file><first>", then "<file><next>2",
// "<file><next>3" …
std::optional<std::filesystem::path> freeNameBeside(FileSystem& fileSystem,
                                                    const std::filesystem::path& file,
                                                    const std::string& first,
                                                    const std::string& next) {
  for (int n = 1; n <= kMaxCopiesAside; ++n) {
    auto name = file;
    name += n == 1 ? first : next + std::to_string(n);
    auto existing = fileSystem.status(name);
    if (!existing && existing.error().code == ENOENT) return name;
  }
  return std::nullopt;
}

// "<file>.corrupt", else "<file>.corrupt.2" …
std::optional<std::filesystem::path> freeCorruptName(FileSystem& fileSystem,
                                                     const std::filesystem::path& file) {
  return freeNameBeside(fileSystem, file, ".corrupt", ".corrupt.");
}

const char* kindName(FileKind kind) {
  switch (kind) {
    case FileKind::directory:
      return "a folder";
    case FileKind::symlink:
      return "a link";
    case FileKind::regular:
      return "a file";
    case FileKind::other:
      break;
  }
  return "a special file";
}

// Renames what is not ours in the file's place (the entry itself: a link is never followed, nothing
// is opened or deleted) to "<file>.foreign-<n>", the first such name nothing occupies, so the store
// can write a fresh file there. The note its store logs, or why it stayed.
std::expected<std::string, std::string> setForeignAside(FileSystem& fileSystem,
                                                        const std::filesystem::path& file,
                                                        FileKind kind) {
  const std::string found = file.string() + ": " + kindName(kind) + " in its place, not ours";
  auto aside = freeNameBeside(fileSystem, file, ".foreign-1", ".foreign-");
  if (!aside) return std::unexpected(found + "; no free name to set it aside");
  if (auto moved = fileSystem.rename(file, *aside); !moved) {
    return std::unexpected(found + "; not set aside (" + moved.error().message + ")");
  }
  (void)fileSystem.syncFolder(file.has_parent_path() ? file.parent_path() : ".");
  return found + "; set aside, unopened, to " + aside->string() +
         ", and a fresh file is written in its place";
}

// The cause writeStoreFile reports when something not ours is in the file's place.
constexpr int kForeignEntryCode = EEXIST;

// Something not ours in the file's place: set aside so the store starts empty and writes a fresh
// file; when it cannot be, left alone and the store kept in memory only.
StoreFileLoad notOurs(FileSystem& fileSystem, const std::filesystem::path& file, FileKind kind) {
  auto aside = setForeignAside(fileSystem, file, kind);
  if (aside) return {StoreFileState::ready, {}, std::move(*aside)};
  return {StoreFileState::foreign, {}, aside.error() + "; the store is kept in memory only"};
}

StoreFileLoad keptUnread(const std::string& why) {
  return {StoreFileState::unreadable, {}, why + "; kept, to be read again before the next write"};
}

// Moves a damaged file aside so the next write does not destroy what might still be recovered.
StoreFileLoad movedAside(FileSystem& fileSystem, const std::filesystem::path& file,
                         const std::string& why) {
  auto aside = freeCorruptName(fileSystem, file);
  if (!aside)
    return keptUnread(file.string() + " unreadable (" + why + "); no free name for a copy");
  if (auto moved = fileSystem.rename(file, *aside); !moved) {
    return keptUnread(file.string() + " unreadable (" + why + "); " + moved.error().message);
  }
  (void)fileSystem.syncFolder(file.has_parent_path() ? file.parent_path() : ".");
  return {StoreFileState::ready,
          {},
          file.string() + " unreadable (" + why + "); moved aside to " + aside->string()};
}

}  // namespace

std::size_t sweepInterruptedStoreWrites(const std::filesystem::path& file) {
  return FileSystem::shared()->sweepLeftoverWrites(
      file.has_parent_path() ? file.parent_path() : std::filesystem::path("."),
      file.filename().string());
}

StoreFileLoad loadStoreFile(const std::filesystem::path& file) {
  const auto fileSystem = FileSystem::shared();
  (void)sweepInterruptedStoreWrites(file);
  auto existing = fileSystem->status(file);
  if (!existing) {
    if (existing.error().code == ENOENT) return {};
    return keptUnread(existing.error().message);
  }
  if (existing->kind != FileKind::regular) return notOurs(*fileSystem, file, existing->kind);
  // The file is ours: owner-only, whatever made it. setMode never follows a link.
  if (existing->mode != kOwnerOnlyFileMode) (void)fileSystem->setMode(file, kOwnerOnlyFileMode);

  auto bytes = fileSystem->readFile(file, kMaxPropertyListFileSize);
  if (!bytes) {
    const int code = bytes.error().code;
    if (code == ENOENT) return {};  // removed since the status
    // Replaced by something not ours since the status.
    if (code == ELOOP) return notOurs(*fileSystem, file, FileKind::symlink);
    if (code == EISDIR) return notOurs(*fileSystem, file, FileKind::directory);
    if (code == EINVAL) return notOurs(*fileSystem, file, FileKind::other);
    if (code == EFBIG) return movedAside(*fileSystem, file, "larger than the largest store file");
    return keptUnread(bytes.error().message);
  }
  auto parsed = PropertyList::parse(*bytes);
  if (!parsed) return movedAside(*fileSystem, file, parsed.error().message);
  auto* dictionary = parsed->get<PropertyDictionary>();
  if (dictionary == nullptr) return movedAside(*fileSystem, file, "root is not a dictionary");
  return {StoreFileState::ready, std::move(*dictionary), std::nullopt};
}

std::expected<void, FileError> writeStoreFile(const std::filesystem::path& file,
                                              const PropertyDictionary& values,
                                              PropertyListFormat format,
                                              std::optional<std::string>& setAside) {
  auto bytes = PropertyList::serialize(PropertyValue(values), format);
  if (!bytes) {
    return std::unexpected(FileError{0, FileOperation::write, file,
                                     "write " + file.string() + ": " + bytes.error().message});
  }
  const auto fileSystem = FileSystem::shared();
  if (file.has_parent_path()) {
    if (auto made = Sandbox::makeFolder(file.parent_path()); !made) {
      return std::unexpected(made.error());
    }
  }
  // A rename would replace a link or a FIFO in the file's place: what is not ours is set aside
  // first, never replaced.
  if (auto existing = fileSystem->status(file); existing && existing->kind != FileKind::regular) {
    auto aside = setForeignAside(*fileSystem, file, existing->kind);
    if (!aside) {
      return std::unexpected(
          FileError{kForeignEntryCode, FileOperation::write, file, "write " + aside.error()});
    }
    setAside = std::move(*aside);
  }
  return fileSystem->writeAtomically(file, *bytes, kOwnerOnlyFileMode);
}

PropertyDictionary overlayChanges(PropertyDictionary fromFile, PropertyDictionary changed,
                                  const std::set<std::string>& removed) {
  for (const auto& key : removed) fromFile.erase(key);
  for (auto& [key, value] : changed) fromFile.insert_or_assign(key, std::move(value));
  return fromFile;
}

std::expected<void, FileError> readBeforeWrite(const std::filesystem::path& file, bool& loaded,
                                               PropertyDictionary& values,
                                               std::set<std::string>& removed,
                                               std::optional<std::string>& setAside) {
  if (loaded) return {};
  auto load = loadStoreFile(file);
  if (load.state == StoreFileState::unreadable) {
    return std::unexpected(FileError{EAGAIN, FileOperation::write, file, *load.problem});
  }
  // A damaged file or a foreign entry moved aside on the way: told by the store.
  if (load.state == StoreFileState::ready) setAside = std::move(load.problem);
  values = overlayChanges(std::move(load.values), std::move(values), removed);
  removed.clear();
  loaded = true;
  return {};
}

void StoreWriteWarnings::noteLoad(StoreFileState state) {
  if (state == StoreFileState::foreign) warned_.emplace(kForeignEntryCode, FileOperation::write);
}

std::optional<std::string> StoreWriteWarnings::warningFor(const FileError& error, bool changeKept) {
  if (!warned_.emplace(error.code, error.operation).second) return std::nullopt;
  if (!changeKept) return error.message + "; the change is refused, the store keeps what it held";
  return error.message +
         "; the change is kept in memory only for this process, and written again "
         "with the next change";
}

}  // namespace vernalo::platform
