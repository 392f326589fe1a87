/*
 * Keeps a property list file's values in memory and answers typed reads from there. The
 * constructor loads the file; set() and remove() change the map under mutex_ and then write the
 * whole of it back through persistLocked(). When the file could not be read at load, loaded_ is
 * false and removals are also noted in removedUnread_, which is handed to the read that precedes
 * each write.
 */
#include "platform/foundation/UserDefaults.hpp"

#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyListFile.hpp"
#include "platform/foundation/Sandbox.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo::platform {

namespace {

Logger& defaultsLog() {
  // Never destroyed, so logging still works while static objects are torn down at exit.
  static auto* log = new Logger("Vernalo", "UserDefaults");
  return *log;
}

// A real as an integer, towards zero; beyond the integer range the nearest end, NaN as 0 (a file
// may hold any real).
std::int64_t saturatingInteger(double value) {
  // 2^63: the first real above the range; every real below it converts exactly or truncates.
  constexpr double kLimit = 9223372036854775808.0;
  // Tested first: NaN fails both comparisons below and would reach the cast, which is undefined
  // for it.
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Strictly below, since -2^63 itself fits and converts exactly. So 3.9 gives 3, -3.9 gives -3
  // and 1e300 the maximum.
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  static std::mutex mutex;
  static std::shared_ptr<UserDefaults>* current = new std::shared_ptr<UserDefaults>();
  std::string suite = Bundle::main()->bundleIdentifier().value_or("Vernalo");
  auto file = Sandbox::preferences() / (suite + ".plist");
  std::lock_guard lock(mutex);
  // The path is worked out on each call, so a changed sandbox root yields a new object here.
  // Callers still holding the earlier one keep using its file.
  if (!*current || (*current)->file() != file) *current = std::make_shared<UserDefaults>(file);
  return *current;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  auto loaded = loadStoreFile(file_);
  values_ = std::move(loaded.values);
  loaded_ = loaded.state != StoreFileState::unreadable;
  warnings_.noteLoad(loaded.state);
  if (loaded.problem) defaultsLog().log(LogType::error, "User defaults: " + *loaded.problem);
}

// Returns a copy, so the result stays valid after the lock is released and later writes do not
// touch it.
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

// A missing key and a value of another type both give 0, like a stored 0; contains() tells a
// missing key apart.
std::int64_t UserDefaults::integer(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto* i = v->get<std::int64_t>()) return *i;
  if (auto* d = v->get<double>()) return saturatingInteger(*d);
  if (auto* b = v->get<bool>()) return *b ? 1 : 0;
  return 0;
}

double UserDefaults::real(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto* d = v->get<double>()) return *d;
  // Integers beyond 2^53 in size may be rounded.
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
  // A key removed earlier and now set again must no longer count as removed.
  if (!loaded_) removedUnread_.erase(std::string(key));
  values_.insert_or_assign(std::string(key), std::move(value));
  // False means the write failed; the new value stays in memory and goes out with the next write
  // that succeeds.
  return persistLocked();
}

bool UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  // The unread file may hold a key that values_ lacks, so the removal is recorded and a write
  // attempted even when nothing was erased here.
  if (!loaded_) {
    values_.erase(std::string(key));
    removedUnread_.insert(std::string(key));
  } else if (values_.erase(std::string(key)) == 0) {
    return true;
  }
  return persistLocked();
}

PropertyDictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::size_t UserDefaults::sweepInterruptedWrites() {
  std::lock_guard lock(mutex_);  // no write of the defaults' own is on its way
  return sweepInterruptedStoreWrites(file_);
}

// The caller holds mutex_. If the read beforehand fails, the file is not written. A setAside text
// is logged whether or not the write succeeded.
bool UserDefaults::persistLocked() {
  std::optional<std::string> setAside;
  auto written = readBeforeWrite(file_, loaded_, values_, removedUnread_, setAside);
  if (written) written = writeStoreFile(file_, values_, PropertyListFormat::xml, setAside);
  if (setAside) defaultsLog().log(LogType::error, "User defaults: " + *setAside);
  if (written) return true;
  // Without a warning for this error the failure goes unlogged, but the caller still gets false.
  if (auto warning = warnings_.warningFor(written.error())) {
    defaultsLog().log(LogType::error, "User defaults not written: " + *warning);
  }
  return false;
}

}  // namespace vernalo::platform
