#pragma once
// The SDK's category loggers.
//
// Every diagnostic message goes through one of ten process-wide area loggers to the system log
// (subsystem: the main bundle's identifier, else "Vernalo"; category "Vernalo") as one entry
//   "[SDK] [<area>] <message> [<file>:<line>] <function>"
// where <area> is the logger's area, <file> is "VernaloSDK/<source file name>" and <function> the
// short name of the calling function ("BatchUploadCoordinator::triggerUpload"), so a person reads
// where a line comes from without a compiler's whole signature. Levels 0 and 1 become debug
// entries, 2 info, 3 and 4 error; each entry carries its level's own name ("Warning") for the
// sinks to print.
//
// Calling is cheap from any thread: the level is one relaxed atomic word, tested before anything is
// formatted. Pass a callable instead of text to build the text only when the message is written:
//   ln.debug("[Gate] opened");
//   ln.debug([&] { return "[Gate] parked " + std::to_string(count); });

#include <atomic>
#include <concepts>
#include <source_location>
#include <string>
#include <string_view>

#include <vernalo/LogLevel.hpp>

namespace vernalo {

// Anything that makes the message text on demand.
template <class F>
concept LogMessageBuilder =
    std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, std::string_view>;

class SdkLogger {
 public:
  static constexpr const char* kCategory = "Vernalo";
  static constexpr const char* kDefaultSubsystem = "Vernalo";
  static constexpr const char* kModuleName = "VernaloSDK";

  // `area` names the logger's part of the SDK in every line ("" for none); a literal.
  constexpr explicit SdkLogger(LogLevel level, const char* area = "")
      : level_(static_cast<int>(level)), area_(area) {}
  SdkLogger(const SdkLogger&) = delete;
  SdkLogger& operator=(const SdkLogger&) = delete;

  const char* area() const { return area_; }
  LogLevel logLevel() const {
    return static_cast<LogLevel>(level_.load(std::memory_order_relaxed));
  }
  // Any value is kept as its integer: above 4 silences the logger, below 0 lets everything through.
  void setLogLevel(LogLevel level) {
    level_.store(static_cast<int>(level), std::memory_order_relaxed);
  }
  // Whether a message of `level` would be written: the logger's level is at most `level`.
  bool isEnabled(LogLevel level) const {
    return level_.load(std::memory_order_relaxed) <= static_cast<int>(level);
  }

  void log(std::string_view message, LogLevel level,
           std::source_location where = std::source_location::current()) const {
    if (isEnabled(level)) write(message, level, where);
  }
  template <LogMessageBuilder F>
  void log(F&& build, LogLevel level,
           std::source_location where = std::source_location::current()) const {
    if (isEnabled(level)) write(std::string_view(std::string(build())), level, where);
  }

  void verbose(std::string_view m, std::source_location w = std::source_location::current()) const {
    log(m, LogLevel::verbose, w);
  }
  void debug(std::string_view m, std::source_location w = std::source_location::current()) const {
    log(m, LogLevel::debug, w);
  }
  void info(std::string_view m, std::source_location w = std::source_location::current()) const {
    log(m, LogLevel::info, w);
  }
  void warning(std::string_view m, std::source_location w = std::source_location::current()) const {
    log(m, LogLevel::warning, w);
  }
  void error(std::string_view m, std::source_location w = std::source_location::current()) const {
    log(m, LogLevel::error, w);
  }
  template <LogMessageBuilder F>
  void verbose(F&& b, std::source_location w = std::source_location::current()) const {
    log(std::forward<F>(b), LogLevel::verbose, w);
  }
  template <LogMessageBuilder F>
  void debug(F&& b, std::source_location w = std::source_location::current()) const {
    log(std::forward<F>(b), LogLevel::debug, w);
  }
  template <LogMessageBuilder F>
  void info(F&& b, std::source_location w = std::source_location::current()) const {
    log(std::forward<F>(b), LogLevel::info, w);
  }
  template <LogMessageBuilder F>
  void warning(F&& b, std::source_location w = std::source_location::current()) const {
    log(std::forward<F>(b), LogLevel::warning, w);
  }
  template <LogMessageBuilder F>
  void error(F&& b, std::source_location w = std::source_location::current()) const {
    log(std::forward<F>(b), LogLevel::error, w);
  }

  // The system-log subsystem entries are written under: the main bundle's identifier, else
  // "Vernalo".
  static std::string subsystem();
  // "VernaloSDK/<file name>" for a source path.
  static std::string fileIdentifier(std::string_view sourcePath);
  // The text of one entry: "[SDK] [<area>] <message> [<file>:<line>] <function>"; without the
  // area's brackets when `area` is empty.
  static std::string formatEntry(std::string_view area, std::string_view message,
                                 std::string_view file, long line, std::string_view function);
  // The short name of the function a compiler's signature text names: its last two name parts
  // without return type, parameters, template arguments, qualifiers, the "vernalo" namespace and
  // anonymous namespaces ("void vernalo::platform::detail::Transfer::onBody(char*)" gives
  // "Transfer::onBody"); a lambda's text gives its enclosing function. Never throws; a text it
  // cannot read comes back trimmed of what it could.
  static std::string shortFunctionName(std::string_view signature);
  // "Verbose", "Debug", "Info", "Warning", "Error"; the number for a level outside 0 to 4.
  static std::string levelName(LogLevel level);

 private:
  // Writes one entry when the system log keeps its type; formats nothing otherwise.
  void write(std::string_view message, LogLevel level, const std::source_location& where) const;

  std::atomic<int> level_;
  const char* area_;
};

// The ten area loggers, constant-initialised (usable from any static initialiser), never destroyed
// before other statics that may log. Until a start carries a configuration every one has the
// configuration's default level, error: a host that asked for nothing sees only errors, before
// its first start as after it.
inline constinit SdkLogger logger{LogLevel::error, "general"};  // infrastructure (Info.plist)
inline constinit SdkLogger le{LogLevel::error, "events"};       // tracked events, screen tracking
inline constinit SdkLogger ls{LogLevel::error, "lifecycle"};    // start, stop, session, lanes
inline constinit SdkLogger la{LogLevel::error, "api"};          // API clients, batch upload
inline constinit SdkLogger lc{LogLevel::error, "crash"};        // crash reporting
inline constinit SdkLogger lt{LogLevel::error, "store"};        // the key-value store (fixed)
inline constinit SdkLogger ll{LogLevel::error, "location"};     // location
inline constinit SdkLogger lp{LogLevel::error, "netperf"};      // network performance monitoring
inline constinit SdkLogger lr{LogLevel::error, "recording"};    // screen recording
inline constinit SdkLogger ln{LogLevel::error, "pipeline"};     // the request pipeline

// Sets the level of logger, le, ls, ln, la, lc, ll, lp and lr (in that order); lt keeps its level.
void updateAllLoggerLevels(LogLevel level);

}  // namespace vernalo
