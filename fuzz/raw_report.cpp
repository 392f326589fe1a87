// Any bytes read from a crash report file a crashed process left: the next start's reader either
// refuses them or finishes them into a report of the form the store hands out (a "report" and a
// "crash" object, a list of threads whose frames name a module and a symbol, a "user" object),
// whose every text encodes as valid UTF-8 and which is no longer raw.
//
// Module paths in the input name files on this machine: where one is an ELF object with the
// recorded build-id, its symbol table is read, so the seeds from real reports reach that reader.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.hpp"
#include "json/Json.hpp"
#include "platform/crash/RawCrashReport.hpp"

namespace {

bool isText(const vernalo::json::Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  using platform::RawCrashReport;
  fuzzing::quietLog();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = json::parse(bytes);
  if (!file) return 0;
  const bool raw = RawCrashReport::isRaw(*file);
  auto finished = RawCrashReport::finish(*file);
  if (!finished) return 0;
  fuzzing::check(raw, "only a raw report is finished");
  const json::Json& report = *finished;
  fuzzing::check(report.is_object() && report["report"].is_object() &&
                     isText(report["report"], "id") && isText(report["report"], "timestamp"),
                 "a finished report has its id and time");
  fuzzing::check(report["crash"].is_object() && report["crash"]["threads"].is_array() &&
                     report["crash"]["error"].is_object(),
                 "a finished report has its threads and error");
  fuzzing::check(report["user"].is_object(), "a finished report has a user object");
  for (const json::Json& thread : report["crash"]["threads"]) {
    fuzzing::check(isText(thread, "name") && thread["backtrace"]["contents"].is_array(),
                   "a thread has a name and a backtrace");
    for (const json::Json& frame : thread["backtrace"]["contents"]) {
      fuzzing::check(isText(frame, "object_name") && isText(frame, "symbol_name"),
                     "a frame names its module and symbol");
    }
  }
  fuzzing::check(json::encode(report).has_value(), "a finished report encodes");
  fuzzing::check(!RawCrashReport::isRaw(report), "a finished report is not raw");
  return 0;
}
