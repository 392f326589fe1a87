#pragma once
// The raw report a crash handler writes, and its finishing into the report the store hands out.
//
// Raw form (written by hand inside the signal handler; texts that may hold any bytes are written as
// lower-case hexadecimal of their bytes, "…_hex"):
//   {"raw": {"version": 1, "report_id": "<UUID>", "timestamp": "yyyy-MM-ddTHH:mm:ss.SSSZ",
//            "pid": n, "tid": n, "process_hex": "…", "thread_hex": "…",
//            "signal": n, "code": n, "address": "<hex>",
//            "exception": {"type_hex": "…", "what_hex": "…"},      (only after an uncaught
//            exception) "modules": ["<hex of the module's path>", …], "frames": [[<module index or
//            -1>, "<hex offset in the module, or the address>"], …]},
//    "user": {…}}
//
// Finished form:
//   {"report": {"id", "timestamp", "type": "standard", "process_name", "pid"},
//    "crash": {"error": {"type": "signal" | "cpp_exception", "signal": {"signal", "name", "code"},
//                        "address", "cpp_exception": {"name"}, "reason"},
//              "threads": [{"index": 0, "name", "crashed": true, "current_thread": true,
//                           "backtrace": {"contents": [{"object_name", "object_path",
//                                                       "symbol_name", "instruction_offset"}],
//                                         "skipped": 0}}]},
//    "user": {…}}
// A frame's symbol is looked up with dladdr in the finishing process, in the module loaded from the
// same path, and demangled; a module this process has not loaded gives "0x<offset>".

#include <optional>
#include <string>
#include <string_view>

#include "json/Json.hpp"

namespace vernalo::platform {

class RawCrashReport {
 public:
  static constexpr const char* kPartialSuffix = ".partial";

  // Whether the file content is a raw report (a top-level "raw" object).
  static bool isRaw(const json::Json& file);
  // "." + bundle name + "-report-" … ".partial": a handler's file not yet renamed.
  static bool isPartialFileName(std::string_view name, const std::string& bundleName);
  // The finished report, or nothing when a required raw member is missing or malformed.
  static std::optional<json::Json> finish(const json::Json& file);

  // "SIGSEGV" …; "SIG<number>" for a signal without a name here.
  static std::string signalName(int signal);
  // The demangled form of a symbol, or the symbol itself when it is no mangled name.
  static std::string demangle(const std::string& symbol);
  // The bytes of a "…_hex" text; nothing when it is not an even run of hexadecimal digits.
  static std::optional<std::string> fromHex(std::string_view hex);
  // `bytes` with every invalid UTF-8 sequence replaced by U+FFFD, so a JSON writer accepts it.
  static std::string validUtf8(std::string_view bytes);
};

}  // namespace vernalo::platform
