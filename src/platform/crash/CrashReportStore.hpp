#pragma once
// The package's report store: one file per report in
//   <Caches>/"crash-reports"/<bundle name>/"Reports"/<bundle name>-report-<id>.json
// folders 0700, files 0600. An id is a signed 64-bit number that rises with the crash time (the
// nanoseconds since 1970 at the crash), so ascending ids are oldest first.
//
// A file holds either a finished report ({"report", "crash", "user"}) or the raw report a crash
// handler wrote ({"raw", "user"}); both keep the user information at the top level, so a reader
// that wants only "user" reads either. report() hands out the finished form, finishing a raw one on
// the way; finishRawReports() rewrites every raw file in place.
//
// Files are read through FileSystem (no links followed, size-bounded); a file that is no JSON
// object reads as nothing. Any thread; the store keeps no state but its folder, so two stores over
// one folder agree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/Json.hpp"

namespace vernalo::platform {

class CrashReportStore {
 public:
  using Path = std::filesystem::path;

  static constexpr const char* kPackageFolder = "crash-reports";
  static constexpr const char* kReportsFolder = "Reports";
  static constexpr const char* kReportInfix = "-report-";
  static constexpr const char* kReportSuffix = ".json";
  // Larger files are not read (a report is a few tens of kilobytes at most).
  static constexpr std::uint64_t kMaxReportBytes = std::uint64_t{4} << 20;

  // <caches>/"crash-reports"/<bundleName>.
  static Path installDirectory(const Path& caches, const std::string& bundleName);
  // The id in a report file name of this bundle, or nothing for any other name.
  static std::optional<std::int64_t> idOfFileName(std::string_view name,
                                                  const std::string& bundleName);

  // A store over <installDirectory>/"Reports" keeping at most `maxReports` reports.
  CrashReportStore(Path installDirectory, std::string bundleName, int maxReports);

  const Path& reportsFolder() const { return reportsFolder_; }
  const std::string& bundleName() const { return bundleName_; }
  Path pathOf(std::int64_t id) const;

  // Creates the folders (0700). Answers the error text on failure.
  std::optional<std::string> createFolders() const;

  // The ids of the stored reports, ascending. Reports beyond the maximum are deleted first, the
  // oldest (lowest ids) first. Empty when the folder cannot be listed.
  std::vector<std::int64_t> reportIDs() const;
  // The finished report, or nothing when it is missing, unreadable or no JSON object.
  std::optional<json::Json> report(std::int64_t id) const;
  // Deletes one report; nothing when it is missing.
  void deleteReport(std::int64_t id) const;
  // Deletes every report, and the copies a rewrite cut off by a kill left (finishRawReports()).
  void deleteAllReports() const;

  // Rewrites every raw report as a finished one (atomically, 0600) and removes the partial files a
  // handler that died while writing left behind, and the copies that a rewrite cut off by a kill
  // left under a hidden temporary name, whatever their age (the store's only rewrites are this
  // call's own, made at the package's install). Answers how many were finished. A raw report that
  // cannot be finished is left as it is (report() then reads nothing for it).
  int finishRawReports() const;

  // The top-level "user" object of every report file, read straight from the folder: the empty
  // list when the folder does not exist; nothing when it cannot be listed or a report file cannot
  // be read or is no JSON object. A "user" that is missing or no object reads as the empty object.
  static std::optional<std::vector<json::Json>> userSections(const Path& reportsFolder,
                                                             const std::string& bundleName);

 private:
  std::vector<std::int64_t> listIDs() const;

  Path reportsFolder_;
  std::string bundleName_;
  int maxReports_;
};

}  // namespace vernalo::platform
