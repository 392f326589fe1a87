#include "core/log/SdkLogger.hpp"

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

std::string SdkLogger::formatEntry(std::string_view message, std::string_view file, long line,
                                   std::string_view function) {
  std::string out;
  out.reserve(message.size() + file.size() + function.size() + 32);
  out += "[SDK] ";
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
  platform::LogEntry entry{
      subsystem(),
      kCategory,
      type,
      formatEntry(message, file, static_cast<long>(line), where.function_name()),
      file,
      line,
      where.function_name()};
  sink->write(entry);
}

void updateAllLoggerLevels(LogLevel level) {
  for (SdkLogger* l : {&logger, &le, &ls, &ln, &la, &lc, &ll, &lp, &lr}) l->setLogLevel(level);
}

}  // namespace vernalo
