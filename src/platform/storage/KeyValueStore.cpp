#include "platform/storage/KeyValueStore.hpp"

#include <cerrno>

#include "platform/foundation/PropertyListFile.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

namespace {

std::string_view asText(const PropertyData& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

}  // namespace

KeyValueStore::KeyValueStore(std::string name, const std::filesystem::path& directory)
    : name_(std::move(name)), file_(directory / (name_ + ".plist")) {
  if (auto made = Sandbox::makeFolder(directory); !made) {
    openError_ = made.error().message;
    (void)warnings_.warningFor(made.error());  // told through openError(); writes fail for it too
    return;
  }
  auto loaded = loadStoreFile(file_);
  values_ = std::move(loaded.values);
  openError_ = std::move(loaded.problem);
  loaded_ = loaded.state != StoreFileState::unreadable;
  // Values set aside or never read are not in values_: what is there came from the file.
  fileCurrent_ = loaded_;
  warnings_.noteLoad(loaded.state);
}

std::optional<std::string> KeyValueStore::openError() const {
  std::lock_guard lock(mutex_);
  return openError_;
}

std::expected<void, FileError> KeyValueStore::store(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  PropertyData data(value.begin(), value.end());
  if (fileCurrent_) {
    auto it = values_.find(std::string(key));
    const auto* held = it == values_.end() ? nullptr : it->second.get<PropertyData>();
    if (held != nullptr && *held == data) return {};
  }
  // What the key held, should the file-size limit refuse the change. Known only once the file was
  // read: before that the file's own value is not in memory, and the change is kept as any other.
  const bool refusable = loaded_;
  std::optional<PropertyValue> previous;
  if (const auto it = values_.find(std::string(key)); refusable && it != values_.end()) {
    previous = std::move(it->second);  // overwritten next
  }
  values_.insert_or_assign(std::string(key), std::move(data));
  if (!loaded_) removedUnread_.erase(std::string(key));
  auto written = persistLocked(refusable);
  if (!written && refusable && written.error().code == EFBIG) {
    if (previous) {
      values_.insert_or_assign(std::string(key), std::move(*previous));
    } else {
      values_.erase(std::string(key));
    }
  }
  return written;
}

void KeyValueStore::storeDeferred(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), PropertyData(value.begin(), value.end()));
  if (!loaded_) removedUnread_.erase(std::string(key));
  unwritten_ = true;
  fileCurrent_ = false;
}

std::expected<void, FileError> KeyValueStore::flush() {
  std::lock_guard lock(mutex_);
  if (!unwritten_) return {};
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
  if (!loaded_) {
    values_.erase(std::string(key));
    removedUnread_.insert(std::string(key));
  } else if (values_.erase(std::string(key)) == 0) {
    return {};
  }
  return persistLocked();
}

std::vector<std::string> KeyValueStore::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(values_.size());
  for (const auto& [key, value] : values_) out.push_back(key);
  return out;
}

std::size_t KeyValueStore::sweepInterruptedWrites() {
  std::lock_guard lock(mutex_);  // no write of the store's own is on its way
  return sweepInterruptedStoreWrites(file_);
}

std::expected<void, FileError> KeyValueStore::persistLocked(bool refusesBeyondLimit) {
  std::optional<std::string> setAside;
  auto written = readBeforeWrite(file_, loaded_, values_, removedUnread_, setAside);
  if (written) written = writeStoreFile(file_, values_, PropertyListFormat::xml, setAside);
  if (setAside) Logger("Vernalo", "KeyValueStore").log(LogType::error, *setAside);
  if (written) unwritten_ = false;
  fileCurrent_ = written.has_value();
  if (!written) {
    const bool kept = !refusesBeyondLimit || written.error().code != EFBIG;
    if (auto warning = warnings_.warningFor(written.error(), kept)) {
      Logger("Vernalo", "KeyValueStore").log(LogType::error, *warning);
    }
  }
  return written;
}

}  // namespace vernalo::platform
