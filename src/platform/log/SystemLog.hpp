#pragma once
// The system log of the platform layer: every diagnostic line of the framework ends here.
//
// One process-wide sink receives every entry. The default sink writes to stderr; a host may install
// the syslog sink, and tests install a CaptureSink (tests/support/common/LogCapture.hpp does so for
// a scope). Entries are handed to the sink at once on the calling thread; nothing is buffered.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vernalo::platform {

// Kind of an entry, as the platform's unified log knows them. Ordered by severity.
enum class LogType : int { debug = 0, info = 1, error = 2, fault = 3 };

const char* logTypeName(LogType type);

struct LogEntry {
  std::string subsystem;  // e.g. the host app's bundle identifier
  std::string category;   // e.g. "Vernalo"
  LogType type = LogType::info;
  std::string message;  // the whole formatted text of the entry
  std::string file;     // call site; private data: sinks that redact private data omit it
  std::int64_t line = 0;
  std::string function;
  // The writer's own name for the entry's level ("Warning" for an SDK warning, which the system
  // log keeps as an error entry); sinks print it in place of the type's name. Empty: the type's
  // name.
  std::string levelName;
};

// Receives entries. Implementations are called from any thread concurrently and must be
// thread-safe.
class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether entries of this type are kept. Writers ask before they format anything.
  virtual bool isEnabled(LogType type) const = 0;
  virtual void write(const LogEntry& entry) = 0;
};

// Writes "<time> <subsystem>[<category>] <level>: <message>" lines to stderr (or `out`); <level>
// is the entry's level name, else its type's. Entries below `minimum` are not kept. By default
// every type is kept: the writers' own thresholds decide (the SDK's loggers write debug entries
// only at the verbose and debug levels the app asked for). Each line is written whole at once, and
// raises neither SIGPIPE nor SIGXFSZ: a line whose reader has gone, or past the process's file-size
// limit, is lost and the host goes on (its own dispositions untouched; see HeldSignals).
class StderrSink final : public LogSink {
 public:
  explicit StderrSink(LogType minimum = LogType::debug, std::FILE* out = stderr);
  bool isEnabled(LogType type) const override;
  void write(const LogEntry& entry) override;

 private:
  LogType minimum_;
  std::FILE* out_;
  std::mutex mutex_;  // keeps lines from interleaving
};

// Writes "<subsystem>[<category>] <message>" to syslog(3) (facility LOG_USER); debug→LOG_DEBUG,
// info→LOG_INFO, error→LOG_ERR, fault→LOG_CRIT.
class SyslogSink final : public LogSink {
 public:
  explicit SyslogSink(LogType minimum = LogType::info);
  bool isEnabled(LogType type) const override;
  void write(const LogEntry& entry) override;

 private:
  LogType minimum_;
};

// Keeps every entry in memory (all types enabled); for tests.
class CaptureSink final : public LogSink {
 public:
  bool isEnabled(LogType type) const override;
  void write(const LogEntry& entry) override;
  std::vector<LogEntry> entries() const;
  std::vector<std::string> lines() const;  // the message of each entry, in order
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

class SystemLog {
 public:
  // The sink in force (never null). Thread-safe.
  static std::shared_ptr<LogSink> sink();
  // Installs a sink (null restores the default stderr sink) and returns the one it replaced.
  static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
  static bool isEnabled(LogType type);
  static void write(const LogEntry& entry);
};

// A handle with a fixed subsystem and category, like the platform's os_log_t. Cheap to make.
class Logger {
 public:
  Logger(std::string subsystem, std::string category);
  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }
  bool isEnabled(LogType type) const { return SystemLog::isEnabled(type); }
  // Writes one entry when the sink keeps its type; otherwise does nothing.
  void log(LogType type, std::string message, std::string_view file = {}, std::int64_t line = 0,
           std::string_view function = {}) const;

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace vernalo::platform
