/*
 * Turns the JSON a crash handler wrote into the finished report. finish() checks the required
 * members first, then builds one module table that every thread shares. Finishing a frame marks
 * its module as referenced and may open that module's file to name the function, so the list of
 * binary images is taken from the table only after all threads are done. Optional members that are
 * missing or of the wrong type fall back to a default or are left out.
 */
#include "platform/crash/RawCrashReport.hpp"

#include <cxxabi.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "json/Utf8.hpp"
#include "platform/crash/ElfImage.hpp"

namespace vernalo::platform {
namespace {

// The longest result is "0x", 16 digits and the terminator, 19 characters, so 24 are enough.
std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The pointer leads into `object` and holds only while that object lives unchanged. A value that
// is no object answers null like a missing key, so callers need not check the type first.
const json::Json* member(const json::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text(const json::Json& object, const char* key) {
  const json::Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A number with a fraction or exponent is stored as floating point and refused here, not rounded.
std::optional<std::int64_t> integer(const json::Json& object, const char* key) {
  const json::Json* value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

// The fallback also covers a member of another type: "crashed": 1 counts as absent, not as true.
bool flag(const json::Json& object, const char* key, bool fallback) {
  const json::Json* value = member(object, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// The bytes of a "…_hex" member; nothing when missing or malformed.
std::optional<std::string> hexBytes(const json::Json& object, const char* key) {
  auto hexDigits = text(object, key);
  if (!hexDigits) return std::nullopt;
  return RawCrashReport::fromHex(*hexDigits);
}

// The same, made valid UTF-8.
std::optional<std::string> hexText(const json::Json& object, const char* key) {
  auto bytes = hexBytes(object, key);
  if (!bytes) return std::nullopt;
  return RawCrashReport::validUtf8(*bytes);
}

// At most 16 digits are taken after the optional "0x", so the value cannot overflow 64 bits.
// Upper-case digits are refused. "0x1f" gives 1 * 16 + 15 = 31.
std::optional<std::uint64_t> hexNumber(const std::string& digits) {
  std::string_view view(digits);
  if (view.starts_with("0x")) view.remove_prefix(2);
  if (view.empty() || view.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : view) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::string hexOf(const std::string& bytes) {
  static constexpr const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Bytes are taken as unsigned: a negative char would shift to a negative index into kDigits.
  for (unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  }
  return out;
}

// The modules a raw report names, and their functions where the file on disk is the build that
// crashed: a module is opened on its first frame and used only when its build-id, read from the
// file now, equals the one read from the loaded object at the crash. Anything else (no recorded
// build-id, a file replaced by another build, gone, or unreadable) keeps module + offset.
class ReportModules {
 public:
  struct Entry {
    std::string path;
    std::string buildId;  // raw bytes recorded at the crash
    bool opened = false;
    std::optional<ElfImage> image;  // only when the build-ids match
    // Set by finishFrame, read by binaryImages.
    bool referenced = false;
  };

  // Each list entry adds a module, even one that cannot be decoded, because frames name modules by
  // position: leaving one out would shift every later index. An undecodable entry stays with an
  // empty path and build-id.
  explicit ReportModules(const json::Json& list) {
    for (const json::Json& entry : list) {
      Entry module;
      if (entry.is_string()) {
        // The first form: the path alone, no build-id.
        module.path = RawCrashReport::fromHex(entry.get<std::string>()).value_or("");
      } else if (entry.is_object()) {
        module.path = hexBytes(entry, "path_hex").value_or("");
        const auto buildId = hexBytes(entry, "build_id").value_or("");
        // A build-id over the limit is dropped, not cut. The module then has none, so its file is
        // never opened.
        if (buildId.size() <= ElfImage::kMaxBuildIdBytes) module.buildId = buildId;
      }
      modules_.push_back(std::move(module));
    }
  }

  // Negative indexes, such as the -1 of a frame outside any module, must be refused before the
  // cast makes them huge. The pointer stays good because modules_ does not grow after
  // construction.
  Entry* at(std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= modules_.size()) return nullptr;
    return &modules_[static_cast<std::size_t>(index)];
  }

  std::optional<std::string> functionAt(Entry& module, std::uint64_t address) {
    if (!module.opened) {
      // Set before the attempt, so a file that is gone or does not match is tried once and not
      // again for each frame.
      module.opened = true;
      if (!module.buildId.empty() && !module.path.empty()) {
        auto image = ElfImage::openFile(module.path);
        // The recorded build-id is known to be non-empty here, so a file without a build-id (also
        // an empty string) cannot match. The kept image serves later frames of the same module.
        if (image && image->buildId() == module.buildId) module.image = std::move(image);
      }
    }
    if (!module.image) return std::nullopt;
    auto name = module.image->functionAt(address);
    if (!name) return std::nullopt;
    return RawCrashReport::demangle(*name);
  }

  // The modules frames referred to, as {"name", "path", "build_id"}.
  json::Json binaryImages() const {
    // Images come in the order of the raw module list, whatever order the frames named them in.
    json::Json images = json::Json::array();
    for (const Entry& module : modules_) {
      if (!module.referenced) continue;
      images.push_back({{"name", objectName(module.path)},
                        {"path", RawCrashReport::validUtf8(module.path)},
                        {"build_id", hexOf(module.buildId)}});
    }
    return images;
  }

  static std::string objectName(const std::string& path) {
    if (path.empty()) return "???";
    return RawCrashReport::validUtf8(std::filesystem::path(path).filename().string());
  }

 private:
  std::vector<Entry> modules_;
};

// One finished frame. `returnAddress` frames point just past their call, so the lookup steps back
// one byte to stay inside the calling function.
json::Json finishFrame(ReportModules& modules, const json::Json& entry, bool returnAddress) {
  // The shape is checked before either element is used. A null result tells finishThread to drop
  // this frame and keep the others.
  if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer() ||
      !entry[1].is_string()) {
    return nullptr;
  }
  auto offset = hexNumber(entry[1].get<std::string>());
  if (!offset) return nullptr;
  ReportModules::Entry* module = modules.at(entry[0].get<std::int64_t>());
  const std::string path = module != nullptr ? module->path : "";
  json::Json frame = json::Json::object();
  frame["object_name"] = ReportModules::objectName(path);
  frame["object_path"] = RawCrashReport::validUtf8(path);
  std::optional<std::string> symbol;
  if (module != nullptr) {
    // Marked even when no name is found, so the report still lists the build-id that belongs to
    // the bare offset.
    module->referenced = true;
    // If a function covers 0xff0 up to 0x1000 and its last instruction is a call, the return
    // address 0x1000 already belongs to the next function; looking up 0xfff finds the caller.
    // Offset 0 is left alone, as stepping back would wrap to the largest address. Only the lookup
    // is shifted: the offset reported below is the recorded one.
    symbol = modules.functionAt(*module, *offset - (returnAddress && *offset != 0 ? 1 : 0));
  }
  frame["symbol_name"] = RawCrashReport::validUtf8(symbol.value_or(hex(*offset)));
  frame["instruction_offset"] = hex(*offset);
  return frame;
}

json::Json finishThread(ReportModules& modules, const json::Json& thread, std::size_t index,
                        const json::Json& frames) {
  const bool crashed = flag(thread, "crashed", false);
  // A missing "interrupted" counts as true; the thread that finish() makes up for the first form
  // relies on this.
  const bool interrupted = flag(thread, "interrupted", true);
  json::Json contents = json::Json::array();
  if (frames.is_array()) {
    for (const json::Json& entry : frames) {
      // `contents` is empty only until a frame is kept, so in an interrupted thread that first
      // frame is looked up at its exact address and the rest as return addresses.
      json::Json frame = finishFrame(modules, entry, !(interrupted && contents.empty()));
      if (!frame.is_null()) contents.push_back(std::move(frame));
    }
  }
  json::Json out = json::Json::object();
  out["index"] = index;
  out["name"] = hexText(thread, "name_hex").value_or("");
  // An absent, malformed or empty label leaves the member out, whereas the name above is always
  // written, if need be as "".
  if (auto label = hexText(thread, "label_hex"); label && !label->empty()) {
    out["dispatch_queue"] = *label;
  }
  out["crashed"] = crashed;
  out["current_thread"] = crashed;
  out["stack_captured"] = flag(thread, "answered", true);
  out["backtrace"] = json::Json{{"contents", std::move(contents)}, {"skipped", 0}};
  return out;
}

}  // namespace

// Looks only at the type of "raw"; finish() may still refuse the content.
bool RawCrashReport::isRaw(const json::Json& file) {
  const json::Json* raw = member(file, "raw");
  return raw != nullptr && raw->is_object();
}

// The length test keeps prefix and suffix from overlapping and asks for at least one character
// between them. For bundle "App" they take 12 + 8 characters, so ".App-report-.partial" with its
// 20 is refused.
bool RawCrashReport::isPartialFileName(std::string_view name, const std::string& bundleName) {
  const std::string prefix = "." + bundleName + "-report-";
  const std::string_view suffix = kPartialSuffix;
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

std::optional<json::Json> RawCrashReport::finish(const json::Json& file) {
  const json::Json* raw = member(file, "raw");
  if (raw == nullptr || !raw->is_object()) return std::nullopt;
  auto reportId = text(*raw, "report_id");
  auto timestamp = text(*raw, "timestamp");
  auto signal = integer(*raw, "signal");
  const json::Json* moduleList = member(*raw, "modules");
  const json::Json* threadList = member(*raw, "threads");
  const json::Json* frameList = member(*raw, "frames");  // the first form: the crashed thread's
  const bool hasThreads = threadList != nullptr && threadList->is_array();
  // Either form will do, and "threads" wins when both are present. An empty array is accepted,
  // giving a report without threads or frames.
  if (!reportId || !timestamp || !signal || moduleList == nullptr || !moduleList->is_array() ||
      (!hasThreads && (frameList == nullptr || !frameList->is_array()))) {
    return std::nullopt;
  }

  ReportModules modules(*moduleList);
  json::Json threads = json::Json::array();
  if (hasThreads) {
    for (const json::Json& thread : *threadList) {
      if (!thread.is_object()) continue;
      const json::Json* frames = member(thread, "frames");
      // The index is the count of threads kept so far, so skipped entries leave no gap: if the
      // second of three is no object, the others get 0 and 1.
      threads.push_back(finishThread(modules, thread, threads.size(),
                                     frames != nullptr ? *frames : json::Json()));
    }
  } else {
    // The first form is recast as a single thread object, so both forms go through finishThread.
    // The name is passed on still in hexadecimal and is checked and decoded there.
    json::Json thread = json::Json::object();
    thread["crashed"] = true;
    if (const json::Json* name = member(*raw, "thread_hex")) thread["name_hex"] = *name;
    threads.push_back(finishThread(modules, thread, 0, *frameList));
  }

  json::Json error = json::Json::object();
  const json::Json* exception = member(*raw, "exception");
  const bool cppException = exception != nullptr && exception->is_object();
  error["type"] = cppException ? "cpp_exception" : "signal";
  error["signal"] = json::Json{{"signal", *signal},
                               {"name", signalName(static_cast<int>(*signal))},
                               {"code", integer(*raw, "code").value_or(0)}};
  if (auto address = text(*raw, "address")) error["address"] = *address;
  if (cppException) {
    // The exception's name is written even when unknown, as "", but "reason" appears only when a
    // message was recorded. The signal above is kept in both cases.
    error["cpp_exception"] = json::Json{{"name", hexText(*exception, "type_hex").value_or("")}};
    if (auto what = hexText(*exception, "what_hex")) error["reason"] = *what;
  }

  json::Json report = json::Json::object();
  report["id"] = *reportId;
  report["timestamp"] = *timestamp;
  report["type"] = "standard";
  report["process_name"] = hexText(*raw, "process_hex").value_or("");
  if (auto pid = integer(*raw, "pid")) report["pid"] = *pid;

  json::Json crash = json::Json::object();
  crash["error"] = std::move(error);
  crash["threads"] = std::move(threads);
  if (auto unlisted = integer(*raw, "unlisted_threads"); unlisted && *unlisted > 0) {
    crash["unlisted_threads"] = *unlisted;
  }
  crash["binary_images"] = modules.binaryImages();

  json::Json out = json::Json::object();
  out["report"] = std::move(report);
  out["crash"] = std::move(crash);
  // "user" sits beside "raw", not inside it, and is copied unchanged; anything but an object
  // becomes an empty one.
  const json::Json* user = member(file, "user");
  out["user"] = user != nullptr && user->is_object() ? *user : json::Json::object();
  return out;
}

// The numbers differ between systems (SIGBUS is 7 on Linux x86 and 10 on macOS), so the platform's
// constants are compared.
std::string RawCrashReport::signalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "SIG" + std::to_string(signal);
  }
}

std::string RawCrashReport::demangle(const std::string& symbol) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so it must be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return symbol;
  return demangled.get();
}

// One bad digit rejects the whole text, while an empty text is valid and gives no bytes. "4a"
// gives 4 * 16 + 10 = 74.
std::optional<std::string> RawCrashReport::fromHex(std::string_view hexDigits) {
  if (hexDigits.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string bytes;
  bytes.reserve(hexDigits.size() / 2);
  for (std::size_t i = 0; i < hexDigits.size(); i += 2) {
    const int high = value(hexDigits[i]);
    const int low = value(hexDigits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string RawCrashReport::validUtf8(std::string_view bytes) { return json::repairedUtf8(bytes); }

}  // namespace vernalo::platform
