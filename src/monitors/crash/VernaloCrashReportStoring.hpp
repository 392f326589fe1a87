#pragma once
// The crash reporter's view of the package's report store, and the fate of one upload.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/Json.hpp"
#include "pipeline/Transport.hpp"
#include "platform/crash/CrashPackage.hpp"

namespace vernalo {

class VernaloCrashReportStoring {
 public:
  virtual ~VernaloCrashReportStoring() = default;
  // Whether the store is present: the package was installed in this process.
  virtual bool isOpen() const = 0;
  // Ascending; empty when not open.
  virtual std::vector<std::int64_t> reportIDs() const = 0;
  // The report, or nothing when missing, unreadable or not open.
  virtual std::optional<json::Json> report(std::int64_t id) const = 0;
  // Nothing when not open.
  virtual void deleteReport(std::int64_t id) const = 0;
  // The "user" objects of every report file, read from disk; nothing when they cannot be read.
  virtual std::optional<std::vector<json::Json>> userSectionsWhileClosed() const = 0;
};

// The store of a package, and its files on disk while it is closed.
class VernaloStoredCrashReports final : public VernaloCrashReportStoring {
 public:
  explicit VernaloStoredCrashReports(platform::CrashPackage& package) : package_(package) {}

  bool isOpen() const override;
  std::vector<std::int64_t> reportIDs() const override;
  std::optional<json::Json> report(std::int64_t id) const override;
  void deleteReport(std::int64_t id) const override;
  std::optional<std::vector<json::Json>> userSectionsWhileClosed() const override;

  // The user sections of the report files in <installDirectory>/"Reports" named for `bundleName`.
  static std::optional<std::vector<json::Json>> reportUserSections(
      const std::filesystem::path& installDirectory, const std::string& bundleName);

 private:
  platform::CrashPackage& package_;
};

// What one upload's answer means for its report.
class VernaloCrashUploadFate {
 public:
  enum class Kind { delivered, kept, refused };

  static VernaloCrashUploadFate delivered() { return VernaloCrashUploadFate(Kind::delivered, 0); }
  static VernaloCrashUploadFate kept() { return VernaloCrashUploadFate(Kind::kept, 0); }
  static VernaloCrashUploadFate refused(std::int64_t status) {
    return VernaloCrashUploadFate(Kind::refused, status);
  }
  // 2xx delivered; 401, 408, 429 kept; other 4xx refused; any other status and every error that
  // is no HTTP status (transport, time-out, cancellation, pinning) kept.
  static VernaloCrashUploadFate of(const TransportResult& result);
  static VernaloCrashUploadFate ofStatus(std::int64_t status);

  Kind kind() const { return kind_; }
  std::int64_t status() const { return status_; }
  bool operator==(const VernaloCrashUploadFate&) const = default;

 private:
  VernaloCrashUploadFate(Kind kind, std::int64_t status) : kind_(kind), status_(status) {}
  Kind kind_;
  std::int64_t status_;
};

}  // namespace vernalo
