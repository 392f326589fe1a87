/*
 * Loads property list dictionaries from bundle folders, answers typed lookups on them, and keeps
 * the process-wide choice of main and framework bundle. A bundle gets its folder and dictionary at
 * construction and no method here changes them later, so lookups take no lock. The process-wide
 * choices sit in one registry behind one mutex, and the default main bundle is built through
 * open() on first need. A missing dictionary, a missing key and a value of another kind all read
 * as nothing.
 */
#include "platform/foundation/Bundle.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "json/Utf8.hpp"
#include "platform/foundation/FileSystem.hpp"

namespace vernalo::platform {

namespace {

// main and framework hold what was set, null until then. defaultMain is kept apart from main, so
// clearing main returns to the same default object without reading the disk again.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<Bundle> main;
  std::shared_ptr<Bundle> framework;
  std::shared_ptr<Bundle> defaultMain;
};

Registry& registry() {
  static auto* r = new Registry();  // never destroyed
  return *r;
}

// Falls back to the working directory when the link cannot be read; if that fails too, the path is
// empty, since neither call throws.
std::filesystem::path executableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace

Bundle::Bundle(Path folder, std::optional<PropertyDictionary> info)
    : folder_(std::move(folder)), info_(std::move(info)) {}

std::expected<std::shared_ptr<Bundle>, std::string> Bundle::open(const Path& folder) {
  for (const Path& candidate : {folder / "Info.plist", folder / "Contents" / "Info.plist"}) {
    auto bytes = FileSystem::shared()->readFile(candidate, kMaxPropertyListFileSize);
    // Only a missing file moves on to the next candidate. Any other read error, or a malformed
    // first file, ends the search even if the second place holds a good one.
    if (!bytes && bytes.error().code == ENOENT) continue;
    if (!bytes) return std::unexpected(bytes.error().message);
    auto parsed = PropertyList::parse(*bytes);
    if (!parsed) return std::unexpected(candidate.string() + ": " + parsed.error().message);
    auto* dict = parsed->get<PropertyDictionary>();
    if (dict == nullptr) return std::unexpected(candidate.string() + ": root is not a dictionary");
    return std::shared_ptr<Bundle>(new Bundle(folder, std::move(*dict)));
  }
  return std::shared_ptr<Bundle>(new Bundle(folder, std::nullopt));
}

std::shared_ptr<Bundle> Bundle::withInfoDictionary(PropertyDictionary info, Path folder) {
  return std::shared_ptr<Bundle>(new Bundle(std::move(folder), std::move(info)));
}

std::shared_ptr<Bundle> Bundle::withoutInfoDictionary(Path folder) {
  return std::shared_ptr<Bundle>(new Bundle(std::move(folder), std::nullopt));
}

std::shared_ptr<Bundle> Bundle::main() {
  // The lock stays held while the default is opened, so two first callers cannot build two
  // bundles. Nothing called from here may take the registry's mutex again.
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.main) return r.main;
  if (!r.defaultMain) {
    auto folder = executableFolder();
    auto opened = open(folder);
    // A broken Info.plist beside the executable must not stop the process: no dictionary then.
    r.defaultMain = opened ? *opened : withoutInfoDictionary(folder);
  }
  return r.defaultMain;
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
  std::lock_guard lock(registry().mutex);
  registry().main = std::move(bundle);
}

std::shared_ptr<Bundle> Bundle::framework() {
  {
    // This scope must end before main() is called: main() locks the same mutex, which is not
    // recursive.
    std::lock_guard lock(registry().mutex);
    if (registry().framework) return registry().framework;
  }
  return main();
}

void Bundle::setFramework(std::shared_ptr<Bundle> bundle) {
  std::lock_guard lock(registry().mutex);
  registry().framework = std::move(bundle);
}

Bundle::Path Bundle::resourcePath() const {
  auto resources = folder_ / "Contents" / "Resources";
  // Without this, an empty folder would make the path "Contents/Resources", looked up in the
  // working directory.
  if (folder_.empty()) return folder_;
  // A link in the folder's place is taken as the folder (bundles are often assembled with links).
  const auto found = FileSystem::shared()->status(resources);
  if (found && (found->kind == FileKind::directory || found->kind == FileKind::symlink)) {
    return resources;
  }
  return folder_;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  auto id = string("CFBundleIdentifier");
  if (id && id->empty()) return std::nullopt;
  return id;
}

std::optional<PropertyValue> Bundle::object(std::string_view key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(std::string(key));
  if (it == info_->end()) return std::nullopt;
  // A copy of the stored value; texts in it are not repaired as string() does.
  return it->second;
}

std::optional<std::string> Bundle::string(std::string_view key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(std::string(key));
  if (it == info_->end()) return std::nullopt;
  // A file beside the program may hold any bytes; its texts reach requests.
  if (auto* s = it->second.get<std::string>()) return json::repairedUtf8(*s);
  return std::nullopt;
}

std::optional<std::int64_t> Bundle::integer(std::string_view key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(std::string(key));
  if (it == info_->end()) return std::nullopt;
  if (auto* v = it->second.get<std::int64_t>()) return *v;
  return std::nullopt;
}

std::optional<double> Bundle::real(std::string_view key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(std::string(key));
  if (it == info_->end()) return std::nullopt;
  if (auto* v = it->second.get<double>()) return *v;
  // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
  if (auto* v = it->second.get<std::int64_t>()) return static_cast<double>(*v);
  return std::nullopt;
}

std::optional<bool> Bundle::boolean(std::string_view key) const {
  if (!info_) return std::nullopt;
  auto it = info_->find(std::string(key));
  if (it == info_->end()) return std::nullopt;
  if (auto* v = it->second.get<bool>()) return *v;
  return std::nullopt;
}

}  // namespace vernalo::platform
