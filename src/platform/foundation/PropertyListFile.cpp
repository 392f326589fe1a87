#include "platform/foundation/PropertyListFile.hpp"

#include "platform/dispatch/Clock.hpp"

#include <cerrno>

namespace vernalo::platform {

namespace {

// Damaged copies kept beside one store file; beyond that the damaged file stays in place.
constexpr int kMaxCorruptCopies = 100;

// "<file>.corrupt", else "<file>.corrupt.2" …: the first name nothing occupies.
std::optional<std::filesystem::path> freeCorruptName(FileSystem& fileSystem,
                                                     const std::filesystem::path& file) {
  for (int n = 1; n <= kMaxCorruptCopies; ++n) {
    auto name = file;
    name += n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    auto existing = fileSystem.status(name);
    if (!existing && existing.error().code == ENOENT) return name;
  }
  return std::nullopt;
}

// The cause writeStoreFile reports when something not ours is in the file's place.
constexpr int kForeignEntryCode = EEXIST;

StoreFileLoad notOurs(const std::filesystem::path& file) {
  return {StoreFileState::foreign,
          {},
          file.string() + ": not a regular file; left alone, the store is kept in memory only"};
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

StoreFileLoad loadStoreFile(const std::filesystem::path& file) {
  const auto fileSystem = FileSystem::shared();
  // Temporary copies that a crash left in the middle of replacing this file.
  (void)fileSystem->sweepInterruptedWrites(file.parent_path(), Clock::shared()->now(),
                                           file.filename().string());
  auto existing = fileSystem->status(file);
  if (!existing) {
    if (existing.error().code == ENOENT) return {};
    return keptUnread(existing.error().message);
  }
  if (existing->kind != FileKind::regular) return notOurs(file);
  // The file is ours: owner-only, whatever made it. setMode never follows a link.
  if (existing->mode != kOwnerOnlyFileMode) (void)fileSystem->setMode(file, kOwnerOnlyFileMode);

  auto bytes = fileSystem->readFile(file, kMaxPropertyListFileSize);
  if (!bytes) {
    switch (bytes.error().code) {
      case ENOENT:  // removed since the status
        return {};
      case ELOOP:  // replaced by something not ours since the status
      case EISDIR:
      case EINVAL:
        return notOurs(file);
      case EFBIG:
        return movedAside(*fileSystem, file, "larger than the largest store file");
      default:
        return keptUnread(bytes.error().message);
    }
  }
  auto parsed = PropertyList::parse(*bytes);
  if (!parsed) return movedAside(*fileSystem, file, parsed.error().message);
  auto* dictionary = parsed->get<PropertyDictionary>();
  if (dictionary == nullptr) return movedAside(*fileSystem, file, "root is not a dictionary");
  return {StoreFileState::ready, std::move(*dictionary), std::nullopt};
}

std::expected<void, FileError> writeStoreFile(const std::filesystem::path& file,
                                              const PropertyDictionary& values,
                                              PropertyListFormat format) {
  auto bytes = PropertyList::serialize(PropertyValue(values), format);
  if (!bytes) {
    return std::unexpected(FileError{0, FileOperation::write, file,
                                     "write " + file.string() + ": " + bytes.error().message});
  }
  const auto fileSystem = FileSystem::shared();
  if (file.has_parent_path()) {
    if (auto made = fileSystem->createFolders(file.parent_path()); !made) {
      return std::unexpected(made.error());
    }
  }
  // A rename would replace a link or a FIFO in the file's place: what is not ours stays.
  if (auto existing = fileSystem->status(file); existing && existing->kind != FileKind::regular) {
    return std::unexpected(
        FileError{kForeignEntryCode, FileOperation::write, file,
                  "write " + file.string() + ": not a regular file in its place; not replaced"});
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
                                               std::set<std::string>& removed) {
  if (loaded) return {};
  auto load = loadStoreFile(file);
  if (load.state == StoreFileState::unreadable) {
    return std::unexpected(FileError{EAGAIN, FileOperation::write, file, *load.problem});
  }
  values = overlayChanges(std::move(load.values), std::move(values), removed);
  removed.clear();
  loaded = true;
  return {};
}

void StoreWriteWarnings::noteLoad(StoreFileState state) {
  if (state == StoreFileState::foreign) warned_.emplace(kForeignEntryCode, FileOperation::write);
}

std::optional<std::string> StoreWriteWarnings::warningFor(const FileError& error) {
  if (!warned_.emplace(error.code, error.operation).second) return std::nullopt;
  return error.message +
         "; the change is kept in memory only for this process, and written again "
         "with the next change";
}

}  // namespace vernalo::platform
