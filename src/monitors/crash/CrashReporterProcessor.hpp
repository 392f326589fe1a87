#pragma once
// Turns one stored crash report (the package's JSON, read into a value) into the ApplicationError
// sent to "/sdk/errors", with the custom crash keys and logs stored at the time of conversion and
// the whole report as compact JSON text. Stateless; runs on the caller's thread; any thread.

#include <optional>
#include <string>

#include "api/ErrorReport.hpp"
#include "json/Json.hpp"

namespace vernalo {

class CrashReporterProcessor {
 public:
  static constexpr const char* kTimestampFormat = "yyyy-MM-dd'T'HH:mm:ss.SSS'Z'";

  // Nothing when "report", "crash", "report"/"id", "report"/"timestamp" (strings) or
  // "crash"/"threads" (a list of objects) is missing, each logged on `lc` at level 4. Threads
  // without "backtrace"/"contents" and frames without string "object_name"/"symbol_name" are
  // dropped. A timestamp that does not parse gives 0; one before 1970 gives 0 too.
  std::optional<ApplicationError> convertCrashToApplicationError(const json::Json& report) const;

  // Compact JSON text of `dictionary`; nothing (logged) when it cannot be written.
  std::optional<std::string> convertDictionaryToJsonString(const json::Json& dictionary) const;
};

}  // namespace vernalo
