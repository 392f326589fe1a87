#include "core/log/SdkLogger.hpp"

#include <cctype>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.hpp"
#include "platform/log/SystemLog.hpp"

namespace vernalo {

namespace {

platform::LogType systemLogType(LogLevel level) {
  const int raw = static_cast<int>(level);
  if (raw <= static_cast<int>(LogLevel::debug)) return platform::LogType::debug;
  if (raw == static_cast<int>(LogLevel::info)) return platform::LogType::info;
  return platform::LogType::error;
}

// The parts of a compiler's signature text, read from left to right. What it reads (g++ and clang
// forms): an optional return type ending in a space at nesting depth 0, the qualified name, the
// parameter list, qualifiers, and after that only a lambda's or local name's own suffix
// ("::<lambda()>") or a template's " [with …]".
constexpr std::string_view kOperator = "operator";
constexpr std::string_view kClangAnonymous = "(anonymous namespace)";
constexpr std::string_view kGccAnonymous = "{anonymous}";
constexpr std::string_view kOwnNamespace = "vernalo";

bool isIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Whether the keyword "operator" (not a longer identifier holding it) begins at `i`.
bool isOperatorAt(std::string_view text, std::size_t i) {
  if (!text.substr(i).starts_with(kOperator)) return false;
  const std::size_t after = i + kOperator.size();
  return (i == 0 || !isIdentifierChar(text[i - 1])) &&
         (after >= text.size() || !isIdentifierChar(text[after]));
}

// The index of the '(' that opens the parameter list; npos when there is none.
std::size_t parameterListStart(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with(kClangAnonymous)) {
      i += kClangAnonymous.size() - 1;
      continue;
    }
    if (isOperatorAt(text, i)) {
      // The operator's own symbol ("()", "<", "->", "<=>") is part of the name.
      std::size_t j = i + kOperator.size();
      if (text.substr(j).starts_with("()")) j += 2;
      while (j < text.size() && text[j] != '(') ++j;
      return j < text.size() ? j : std::string_view::npos;
    }
    const char c = text[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (c == '(' && depth == 0) return i;
  }
  return std::string_view::npos;
}

// `part` without its template arguments ("Foo<int>" gives "Foo"); an operator stays whole.
std::string_view withoutTemplateArguments(std::string_view part) {
  if (isOperatorAt(part, 0)) return part;
  const auto open = part.find('<');
  return open == std::string_view::npos ? part : part.substr(0, open);
}

}  // namespace

std::string SdkLogger::subsystem() {
  auto id = platform::Bundle::main()->bundleIdentifier();
  return id ? *id : kDefaultSubsystem;
}

std::string SdkLogger::fileIdentifier(std::string_view sourcePath) {
  auto slash = sourcePath.find_last_of('/');
  auto name = slash == std::string_view::npos ? sourcePath : sourcePath.substr(slash + 1);
  std::string out(kModuleName);
  out += '/';
  out += name;
  return out;
}

std::string SdkLogger::formatEntry(std::string_view area, std::string_view message,
                                   std::string_view file, long line, std::string_view function) {
  std::string out;
  out.reserve(area.size() + message.size() + file.size() + function.size() + 32);
  out += "[SDK] ";
  if (!area.empty()) {
    out += '[';
    out += area;
    out += "] ";
  }
  out += message;
  out += " [";
  out += file;
  out += ':';
  out += std::to_string(line);
  out += "] ";
  out += function;
  return out;
}

void SdkLogger::write(std::string_view message, LogLevel level,
                      const std::source_location& where) const {
  const auto type = systemLogType(level);
  auto sink = platform::SystemLog::sink();
  // The system decides first whether it keeps this type; only then is anything formatted.
  if (!sink->isEnabled(type)) return;
  const std::string file = fileIdentifier(where.file_name());
  const auto line = static_cast<std::int64_t>(where.line());
  std::string function = shortFunctionName(where.function_name());
  platform::LogEntry entry{subsystem(),
                           kCategory,
                           type,
                           formatEntry(area_, message, file, static_cast<long>(line), function),
                           file,
                           line,
                           std::move(function),
                           levelName(level)};
  sink->write(entry);
}

std::string SdkLogger::levelName(LogLevel level) {
  switch (level) {
    case LogLevel::verbose:
      return "Verbose";
    case LogLevel::debug:
      return "Debug";
    case LogLevel::info:
      return "Info";
    case LogLevel::warning:
      return "Warning";
    case LogLevel::error:
      return "Error";
  }
  return std::to_string(static_cast<int>(level));
}

std::string SdkLogger::shortFunctionName(std::string_view signature) {
  std::string_view text = signature;
  if (const auto with = text.find(" [with "); with != std::string_view::npos) {
    text = text.substr(0, with);
  }
  const std::size_t open = parameterListStart(text);
  std::string_view name = open == std::string_view::npos ? text : text.substr(0, open);
  // The return type ends at the last space outside template arguments.
  int depth = 0;
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i).starts_with(kClangAnonymous)) {
      i += kClangAnonymous.size() - 1;
      continue;
    }
    if (isOperatorAt(name, i)) break;
    if (name[i] == '<') ++depth;
    if (name[i] == '>' && depth > 0) --depth;
    if (name[i] == ' ' && depth == 0) nameStart = i + 1;
  }
  name = name.substr(nameStart);

  // The name's parts at depth 0, without the SDK's own namespace and anonymous namespaces.
  std::vector<std::string_view> parts;
  depth = 0;
  std::size_t partStart = 0;
  auto take = [&](std::size_t end) {
    std::string_view part = withoutTemplateArguments(name.substr(partStart, end - partStart));
    if (!part.empty() && part != kOwnNamespace && part != kGccAnonymous &&
        part != kClangAnonymous) {
      parts.push_back(part);
    }
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (isOperatorAt(name, i)) break;
    if (name[i] == '<') ++depth;
    if (name[i] == '>' && depth > 0) --depth;
    if (depth == 0 && name.substr(i).starts_with("::")) {
      take(i);
      partStart = i + 2;
      ++i;
    }
  }
  take(name.size());
  if (parts.empty()) return std::string(name);
  std::string out;
  const std::size_t first = parts.size() > 2 ? parts.size() - 2 : 0;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!out.empty()) out += "::";
    out += parts[i];
  }
  return out;
}

void updateAllLoggerLevels(LogLevel level) {
  for (SdkLogger* l : {&logger, &le, &ls, &ln, &la, &lc, &ll, &lp, &lr}) l->setLogLevel(level);
}

}  // namespace vernalo
