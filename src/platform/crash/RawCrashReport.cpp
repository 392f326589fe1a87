#include "platform/crash/RawCrashReport.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

namespace vernalo::platform {
namespace {

using ModuleTable = std::map<std::string, std::uintptr_t>;

// The load bias of every module of this process by its path; the program itself is listed under
// the path /proc/self/exe names.
ModuleTable loadedModules() {
  struct Walk {
    ModuleTable table;
    std::string self;
  } walk;
  std::error_code error;
  walk.self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& w = *static_cast<Walk*>(data);
        std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.empty()) path = w.self;
        if (!path.empty()) w.table.emplace(path, static_cast<std::uintptr_t>(info->dlpi_addr));
        return 0;
      },
      &walk);
  return std::move(walk.table);
}

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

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

std::optional<std::int64_t> integer(const json::Json& object, const char* key) {
  const json::Json* value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return value->get<std::int64_t>();
}

// The bytes of a "…_hex" member made valid UTF-8; nothing when missing or malformed.
std::optional<std::string> hexText(const json::Json& object, const char* key) {
  auto hexDigits = text(object, key);
  if (!hexDigits) return std::nullopt;
  auto bytes = RawCrashReport::fromHex(*hexDigits);
  if (!bytes) return std::nullopt;
  return RawCrashReport::validUtf8(*bytes);
}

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

// One finished frame. `returnAddress` frames point just past their call, so the lookup steps back
// one byte to stay inside the calling function.
json::Json finishFrame(const std::string& modulePath, std::uint64_t offset, bool returnAddress,
                       const ModuleTable& modules) {
  json::Json frame = json::Json::object();
  const std::string objectName =
      modulePath.empty() ? "???" : std::filesystem::path(modulePath).filename().string();
  frame["object_name"] = RawCrashReport::validUtf8(objectName);
  frame["object_path"] = RawCrashReport::validUtf8(modulePath);
  std::string symbol = hex(offset);
  auto loaded = modulePath.empty() ? modules.end() : modules.find(modulePath);
  if (loaded != modules.end()) {
    const std::uintptr_t address =
        loaded->second + static_cast<std::uintptr_t>(offset) - (returnAddress && offset ? 1 : 0);
    Dl_info info{};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): dladdr takes the address as a pointer
    if (dladdr(reinterpret_cast<void*>(address), &info) != 0 && info.dli_sname != nullptr) {
      symbol = RawCrashReport::demangle(info.dli_sname);
    }
  }
  frame["symbol_name"] = RawCrashReport::validUtf8(symbol);
  frame["instruction_offset"] = hex(offset);
  return frame;
}

}  // namespace

bool RawCrashReport::isRaw(const json::Json& file) {
  const json::Json* raw = member(file, "raw");
  return raw != nullptr && raw->is_object();
}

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
  const json::Json* frameList = member(*raw, "frames");
  if (!reportId || !timestamp || !signal || moduleList == nullptr || !moduleList->is_array() ||
      frameList == nullptr || !frameList->is_array()) {
    return std::nullopt;
  }

  std::vector<std::string> modulePaths;
  for (const json::Json& entry : *moduleList) {
    auto bytes = entry.is_string() ? fromHex(entry.get<std::string>()) : std::nullopt;
    modulePaths.push_back(bytes ? *bytes : std::string());
  }
  const ModuleTable modules = loadedModules();
  json::Json contents = json::Json::array();
  for (const json::Json& entry : *frameList) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_integer() ||
        !entry[1].is_string()) {
      continue;
    }
    const std::int64_t index = entry[0].get<std::int64_t>();
    auto offset = hexNumber(entry[1].get<std::string>());
    if (!offset) continue;
    const bool known = index >= 0 && static_cast<std::size_t>(index) < modulePaths.size();
    contents.push_back(finishFrame(known ? modulePaths[static_cast<std::size_t>(index)] : "",
                                   *offset, !contents.empty(), modules));
  }

  json::Json thread = json::Json::object();
  thread["index"] = 0;
  thread["name"] = hexText(*raw, "thread_hex").value_or("");
  thread["crashed"] = true;
  thread["current_thread"] = true;
  thread["backtrace"] = json::Json{{"contents", std::move(contents)}, {"skipped", 0}};

  json::Json error = json::Json::object();
  const json::Json* exception = member(*raw, "exception");
  const bool cppException = exception != nullptr && exception->is_object();
  error["type"] = cppException ? "cpp_exception" : "signal";
  error["signal"] = json::Json{{"signal", *signal},
                               {"name", signalName(static_cast<int>(*signal))},
                               {"code", integer(*raw, "code").value_or(0)}};
  if (auto address = text(*raw, "address")) error["address"] = *address;
  if (cppException) {
    error["cpp_exception"] = json::Json{{"name", hexText(*exception, "type_hex").value_or("")}};
    if (auto what = hexText(*exception, "what_hex")) error["reason"] = *what;
  }

  json::Json report = json::Json::object();
  report["id"] = *reportId;
  report["timestamp"] = *timestamp;
  report["type"] = "standard";
  report["process_name"] = hexText(*raw, "process_hex").value_or("");
  if (auto pid = integer(*raw, "pid")) report["pid"] = *pid;

  json::Json out = json::Json::object();
  out["report"] = std::move(report);
  out["crash"] =
      json::Json{{"error", std::move(error)}, {"threads", json::Json::array({std::move(thread)})}};
  const json::Json* user = member(file, "user");
  out["user"] = user != nullptr && user->is_object() ? *user : json::Json::object();
  return out;
}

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
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return symbol;
  return demangled.get();
}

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

std::string RawCrashReport::validUtf8(std::string_view bytes) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    bool ok = length != 0 && i + length <= bytes.size();
    std::uint32_t point = length == 1   ? lead
                          : length == 2 ? lead & 0x1F
                          : length == 3 ? lead & 0x0F
                                        : lead & 0x07;
    for (std::size_t k = 1; ok && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      ok = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are invalid too.
    ok = ok && !(length == 2 && point < 0x80) && !(length == 3 && point < 0x800) &&
         !(length == 4 && (point < 0x10000 || point > 0x10FFFF)) &&
         !(point >= 0xD800 && point <= 0xDFFF);
    if (ok) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

}  // namespace vernalo::platform
