#include "platform/foundation/UserDefaults.hpp"

#include <cerrno>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

namespace {

Logger& defaultsLog() {
  static auto* log = new Logger("Vernalo", "UserDefaults");
  return *log;
}

// Reads a property-list dictionary file. A missing file is an empty dictionary; an unreadable one
// is moved aside so the next write does not destroy what might still be recovered.
PropertyDictionary loadDictionary(const std::filesystem::path& file, const char* what) {
  const auto fileSystem = FileSystem::shared();
  auto bytes = fileSystem->readFile(file, kMaxPropertyListFileSize);
  if (!bytes && bytes.error().code == ENOENT) return {};
  if (bytes) {
    auto parsed = PropertyList::parse(*bytes);
    if (parsed) {
      if (auto* dict = parsed->get<PropertyDictionary>()) return std::move(*dict);
    }
  }
  auto aside = file;
  aside += ".corrupt";
  (void)fileSystem->rename(file, aside);
  defaultsLog().log(LogType::error, std::string(what) + " file could not be read; moved aside to " +
                                        aside.string());
  return {};
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  static std::mutex mutex;
  static std::shared_ptr<UserDefaults>* current = new std::shared_ptr<UserDefaults>();
  std::string suite = Bundle::main()->bundleIdentifier().value_or("Vernalo");
  auto file = Sandbox::preferences() / (suite + ".plist");
  std::lock_guard lock(mutex);
  if (!*current || (*current)->file() != file) *current = std::make_shared<UserDefaults>(file);
  return *current;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  values_ = loadDictionary(file_, "User defaults");
}

std::optional<PropertyValue> UserDefaults::object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto* s = v->get<std::string>()) return *s;
  return std::nullopt;
}

std::optional<PropertyData> UserDefaults::data(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto* d = v->get<PropertyData>()) return *d;
  return std::nullopt;
}

std::int64_t UserDefaults::integer(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto* i = v->get<std::int64_t>()) return *i;
  if (auto* d = v->get<double>()) return static_cast<std::int64_t>(*d);
  if (auto* b = v->get<bool>()) return *b ? 1 : 0;
  return 0;
}

double UserDefaults::real(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto* d = v->get<double>()) return *d;
  if (auto* i = v->get<std::int64_t>()) return static_cast<double>(*i);
  if (auto* b = v->get<bool>()) return *b ? 1 : 0;
  return 0;
}

bool UserDefaults::boolean(std::string_view key) const {
  auto v = object(key);
  if (!v) return false;
  if (auto* b = v->get<bool>()) return *b;
  if (auto* i = v->get<std::int64_t>()) return *i != 0;
  if (auto* d = v->get<double>()) return *d != 0;
  return false;
}

bool UserDefaults::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return values_.count(std::string(key)) != 0;
}

bool UserDefaults::set(std::string_view key, PropertyValue value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::move(value));
  return persistLocked();
}

bool UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(std::string(key)) == 0) return true;
  return persistLocked();
}

PropertyDictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

bool UserDefaults::persistLocked() {
  auto bytes = PropertyList::serialize(PropertyValue(values_), PropertyListFormat::xml);
  if (!bytes) {
    defaultsLog().log(LogType::error, "User defaults not written: " + bytes.error().message);
    return false;
  }
  const auto fileSystem = FileSystem::shared();
  auto folder = file_.parent_path();
  if (!folder.empty()) (void)fileSystem->createFolders(folder);
  auto written = fileSystem->writeAtomically(file_, *bytes, kOwnerOnlyFileMode);
  if (!written) {
    defaultsLog().log(LogType::error, "User defaults not written: " + written.error().message);
    return false;
  }
  return true;
}

}  // namespace vernalo::platform
