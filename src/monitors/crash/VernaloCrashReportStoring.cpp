/*
 * Reads crash reports through the package's store while it is present, or their user sections
 * straight from disk, and sorts the outcome of an upload into delivered, refused or kept. Each
 * store access fetches the store anew and answers with an empty result when there is none, so
 * callers need not check isOpen() first.
 */
#include "monitors/crash/VernaloCrashReportStoring.hpp"

#include "api/ErrorMapper.hpp"
#include "monitors/crash/CrashReporter.hpp"
#include "pipeline/AnswerRules.hpp"

namespace vernalo {

bool VernaloStoredCrashReports::isOpen() const { return package_.store() != nullptr; }

std::vector<std::int64_t> VernaloStoredCrashReports::reportIDs() const {
  auto store = package_.store();
  return store ? store->reportIDs() : std::vector<std::int64_t>{};
}

std::optional<json::Json> VernaloStoredCrashReports::report(std::int64_t id) const {
  auto store = package_.store();
  return store ? store->report(id) : std::nullopt;
}

void VernaloStoredCrashReports::deleteReport(std::int64_t id) const {
  if (auto store = package_.store()) store->deleteReport(id);
}

// Needs no open store: the folder and the file names come from the crash reporter's static values.
std::optional<std::vector<json::Json>> VernaloStoredCrashReports::userSectionsWhileClosed() const {
  return reportUserSections(CrashReporter::installDirectory(), CrashReporter::bundleName());
}

std::optional<std::vector<json::Json>> VernaloStoredCrashReports::reportUserSections(
    const std::filesystem::path& installDirectory, const std::string& bundleName) {
  return platform::CrashReportStore::userSections(
      installDirectory / platform::CrashReportStore::kReportsFolder, bundleName);
}

VernaloCrashUploadFate VernaloCrashUploadFate::ofStatus(std::int64_t status) {
  switch (AnswerRules::of(status)) {
    case AnswerRule::deliver:
      return delivered();
    case AnswerRule::refuse:
      return refused(status);
    // Whatever is neither delivered nor refused keeps its report, so a 500 leaves it in place for
    // a later upload.
    case AnswerRule::keep:
    case AnswerRule::other:
      return kept();
  }
  return kept();
}

// A status can arrive in a response or inside a transport error. Both go through ofStatus(), so
// the same code gives the same fate either way; an error without a status says nothing about the
// report, which is kept.
VernaloCrashUploadFate VernaloCrashUploadFate::of(const TransportResult& result) {
  if (result) return ofStatus(result->response.statusCode());
  const SimplifiedAPIError error = ErrorMapper::mapTransportError(result.error());
  if (error.kind() == SimplifiedAPIError::Kind::httpError) return ofStatus(error.statusCode());
  return kept();
}

}  // namespace vernalo
