/*
 * Keeps crash reports as JSON files in one folder and caches nothing, so the folder is the only
 * record. The id in a file name ties the operations together: one function builds the name from an
 * id, another parses it back, and listing, trimming and deleting rest on that pair. A raw report
 * is finished either in memory when it is read or on disk by a pass over the folder. That pass
 * skips a file it cannot handle, while reading the user sections gives up at the first one.
 */
#include "platform/crash/CrashReportStore.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/crash/RawCrashReport.hpp"
#include "platform/foundation/FileSystem.hpp"
#include "platform/foundation/Sandbox.hpp"

namespace vernalo::platform {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Without the size test the unsigned subtraction would wrap for a shorter text and substr would
// throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The file's JSON object, or nothing when it cannot be read or is no object.
std::optional<json::Json> readObject(const std::filesystem::path& path) {
  auto bytes = FileSystem::shared()->readFile(path, CrashReportStore::kMaxReportBytes);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

CrashReportStore::Path CrashReportStore::installDirectory(const Path& caches,
                                                          const std::string& bundleName) {
  return caches / kPackageFolder / bundleName;
}

// With the bundle name "App", "App-report-42.json" loses "App-report-" and ".json" and gives 42.
// The prefix ends in '-', which the suffix does not contain, so the two cannot overlap.
std::optional<std::int64_t> CrashReportStore::idOfFileName(std::string_view name,
                                                           const std::string& bundleName) {
  const std::string prefix = bundleName + kReportInfix;
  if (!startsWith(name, prefix) || !endsWith(name, kReportSuffix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  digits.remove_suffix(std::string_view(kReportSuffix).size());
  if (digits.empty()) return std::nullopt;
  // Digits only, with an optional minus: what the store itself writes.
  std::int64_t id = 0;
  // A number beyond 64 bits sets the error, and "12a" stops the parse before the end of the text;
  // both make the name foreign.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

// At least one report is kept. A negative maximum would turn into a huge one in the size_t casts
// of reportIDs().
CrashReportStore::CrashReportStore(Path installDirectory, std::string bundleName, int maxReports)
    : reportsFolder_(std::move(installDirectory) / kReportsFolder),
      bundleName_(std::move(bundleName)),
      maxReports_(std::max(maxReports, 1)) {}

CrashReportStore::Path CrashReportStore::pathOf(std::int64_t id) const {
  return reportsFolder_ / (bundleName_ + kReportInfix + std::to_string(id) + kReportSuffix);
}

std::optional<std::string> CrashReportStore::createFolders() const {
  auto created = Sandbox::makeFolder(reportsFolder_);
  if (!created) return created.error().message;
  return std::nullopt;
}

std::vector<std::int64_t> CrashReportStore::listIDs() const {
  std::vector<std::int64_t> ids;
  auto entries = FileSystem::shared()->list(reportsFolder_);
  if (!entries) return ids;
  for (const DirectoryEntry& entry : *entries) {
    if (entry.kind != FileKind::regular) continue;
    if (auto id = idOfFileName(entry.name, bundleName_)) ids.push_back(*id);
  }
  // Directory order is unspecified, and reportIDs() takes the front of this list for the oldest
  // reports.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::int64_t> CrashReportStore::reportIDs() const {
  std::vector<std::int64_t> ids = listIDs();
  if (ids.size() <= static_cast<std::size_t>(maxReports_)) return ids;
  // With a maximum of 20 and 23 ids the excess is 3: ids[0] to ids[2] are deleted and the newest
  // 20 returned. An id leaves the list even if its file could not be removed.
  const std::size_t excess = ids.size() - static_cast<std::size_t>(maxReports_);
  for (std::size_t i = 0; i < excess; ++i) deleteReport(ids[i]);
  ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(excess));
  return ids;
}

std::optional<json::Json> CrashReportStore::report(std::int64_t id) const {
  auto object = readObject(pathOf(id));
  if (!object) return std::nullopt;
  if (!RawCrashReport::isRaw(*object)) return object;
  return RawCrashReport::finish(*object);
}

void CrashReportStore::deleteReport(std::int64_t id) const {
  (void)FileSystem::shared()->remove(pathOf(id));
}

void CrashReportStore::deleteAllReports() const {
  for (std::int64_t id : listIDs()) deleteReport(id);
  (void)FileSystem::shared()->sweepLeftoverWrites(reportsFolder_);
}

int CrashReportStore::finishRawReports() const {
  (void)FileSystem::shared()->sweepLeftoverWrites(reportsFolder_);
  auto entries = FileSystem::shared()->list(reportsFolder_);
  if (!entries) return 0;
  int finished = 0;
  for (const DirectoryEntry& entry : *entries) {
    if (entry.kind != FileKind::regular) continue;
    if (RawCrashReport::isPartialFileName(entry.name, bundleName_)) {
      // A handler that died while writing: its report is lost either way.
      (void)FileSystem::shared()->remove(reportsFolder_ / entry.name);
      continue;
    }
    auto id = idOfFileName(entry.name, bundleName_);
    if (!id) continue;
    auto object = readObject(reportsFolder_ / entry.name);
    if (!object || !RawCrashReport::isRaw(*object)) continue;
    auto done = RawCrashReport::finish(*object);
    if (!done) continue;
    auto text = json::encode(*done);
    if (!text) continue;
    // Only a successful write counts. A failure above leaves this file raw, so a later call can
    // try it again.
    if (FileSystem::shared()->writeAtomically(pathOf(*id), *text, kOwnerOnlyFileMode)) ++finished;
  }
  return finished;
}

std::optional<std::vector<json::Json>> CrashReportStore::userSections(
    const Path& reportsFolder, const std::string& bundleName) {
  auto status = FileSystem::shared()->status(reportsFolder);
  // Only a folder that does not exist counts as having no reports; after another status error the
  // listing below decides.
  if (!status && status.error().code == ENOENT) return std::vector<json::Json>{};
  auto entries = FileSystem::shared()->list(reportsFolder);
  if (!entries) return std::nullopt;
  std::vector<json::Json> sections;
  for (const DirectoryEntry& entry : *entries) {
    const std::string prefix = bundleName + kReportInfix;
    // The id is not parsed, so "App-report-x.json" counts here although listIDs() passes over it.
    if (!startsWith(entry.name, prefix) || !endsWith(entry.name, kReportSuffix)) continue;
    auto object = readObject(reportsFolder / entry.name);
    if (!object) return std::nullopt;
    auto user = object->find("user");
    sections.push_back(user != object->end() && user->is_object() ? *user : json::Json::object());
  }
  return sections;
}

}  // namespace vernalo::platform
