#pragma once
// The raw report a crash handler writes, and its finishing into the report the store hands out.
//
// Raw form (written by hand inside the signal handler; texts that may hold any bytes are written as
// lower-case hexadecimal of their bytes, "…_hex"):
//   {"raw": {"version": 2, "report_id": "<UUID>", "timestamp": "yyyy-MM-ddTHH:mm:ss.SSSZ",
//            "pid": n, "process_hex": "…", "signal": n, "code": n, "address": "<hex>",
//            "exception": {"type_hex": "…", "what_hex": "…"},    (only after an uncaught
//                                                               exception; "what_hex" only for a
//                                                               std::exception)
//            "modules": [{"path_hex": "…", "build_id": "<hex>"}, …],
//            "threads": [{"tid": n, "name_hex": "…", "label_hex": "…" (a dispatch queue's),
//                         "crashed": b, "interrupted": b (frame 0 is where the thread stopped,
//                         not a return address), "answered": b (its stack was taken in time),
//                         "frames": [[<module index or -1>, "<hex offset in the module, or the
//                                     address>"], …]}, …],
//            "unlisted_threads": n},                                (only past the thread limit)
//    "user": {…}}
// The first form (version 1, written before every thread was listed) is read too: "modules" a list
// of "<hex of the path>" without build-ids, the crashed thread's "frames" and "thread_hex" at the
// top level.
//
// Finished form:
//   {"report": {"id", "timestamp", "type": "standard", "process_name", "pid"},
//    "crash": {"error": {"type": "signal" | "cpp_exception", "signal": {"signal", "name", "code"},
//                        "address", "cpp_exception": {"name"}, "reason"},
//              "threads": [{"index", "name", "dispatch_queue", "crashed", "current_thread",
//                           "stack_captured",
//                           "backtrace": {"contents": [{"object_name", "object_path",
//                                                       "symbol_name", "instruction_offset"}],
//                                         "skipped": 0}}],
//              "unlisted_threads", "binary_images": [{"name", "path", "build_id"}]},
//    "user": {…}}
// A frame is named (demangled) from the symbol table of its module's file on disk, and only when
// that file's GNU build-id equals the one recorded at the crash; otherwise its "symbol_name" is
// "0x<offset>" in the module, so a report never carries a name from another build.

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
