#include "platform/storage/KeyValueStore.hpp"

#include <cerrno>

namespace vernalo::platform {

namespace {

PropertyDictionary load(const std::filesystem::path& file, std::optional<std::string>& error) {
  const auto fileSystem = FileSystem::shared();
  auto bytes = fileSystem->readFile(file, kMaxPropertyListFileSize);
  if (!bytes && bytes.error().code == ENOENT) return {};
  std::string why;
  if (bytes) {
    auto parsed = PropertyList::parse(*bytes);
    if (parsed) {
      if (auto* dict = parsed->get<PropertyDictionary>()) return std::move(*dict);
      why = "root is not a dictionary";
    } else {
      why = parsed.error().message;
    }
  } else {
    why = bytes.error().message;
  }
  // Keep the unreadable file for inspection; the next write must not destroy it.
  auto aside = file;
  aside += ".corrupt";
  auto moved = fileSystem->rename(file, aside);
  error = "store file unreadable (" + why + ")" +
          (moved ? "; moved aside to " + aside.string() : "; could not move it aside");
  return {};
}

std::string_view asText(const PropertyData& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

KeyValueStore::KeyValueStore(std::string name, const std::filesystem::path& directory)
    : name_(std::move(name)), file_(directory / (name_ + ".plist")) {
  if (auto made = FileSystem::shared()->createFolders(directory); !made) {
    openError_ = made.error().message;
    return;
  }
  values_ = load(file_, openError_);
}

std::optional<std::string> KeyValueStore::openError() const {
  std::lock_guard lock(mutex_);
  return openError_;
}

std::expected<void, FileError> KeyValueStore::store(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), PropertyData(value.begin(), value.end()));
  return persistLocked();
}

std::optional<std::string> KeyValueStore::retrieve(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  if (auto* data = it->second.get<PropertyData>()) return std::string(asText(*data));
  // Written by hand or by another tool: a string value is taken as the same bytes.
  if (auto* text = it->second.get<std::string>()) return *text;
  return std::nullopt;
}

std::expected<void, FileError> KeyValueStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(std::string(key)) == 0) return {};
  return persistLocked();
}

std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(values_.size());
  for (const auto& [key, value] : values_) out.push_back(key);
  return out;
}

std::expected<void, FileError> KeyValueStore::persistLocked() {
  auto bytes = PropertyList::serialize(PropertyValue(values_), PropertyListFormat::xml);
  if (!bytes) {
    return std::unexpected(FileError{0, FileOperation::write, file_, bytes.error().message});
  }
  const auto fileSystem = FileSystem::shared();
  if (auto made = fileSystem->createFolders(file_.parent_path()); !made) {
    return std::unexpected(made.error());
  }
  return fileSystem->writeAtomically(file_, *bytes, kOwnerOnlyFileMode);
}

}  // namespace vernalo::platform
