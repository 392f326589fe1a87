#include "platform/log/SystemLog.hpp"

#include <signal.h>
#include <syslog.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "platform/log/HeldSignals.hpp"

namespace vernalo::platform {

const char* logTypeName(LogType type) {
  switch (type) {
    case LogType::debug:
      return "Debug";
    case LogType::info:
      return "Info";
    case LogType::error:
      return "Error";
    case LogType::fault:
      return "Fault";
  }
  return "Info";
}

namespace {

// Writes `line` to `out` at once with SIGPIPE and SIGXFSZ held off the calling thread
// (HeldSignals): a standard error whose reader has gone (a closed pipe, a socket the peer shut), or
// a file that reached the process's file-size limit, makes the write fail instead of ending the
// host. The line is lost; the host's dispositions are never touched.
void writeHoldingSignals(std::FILE* out, const std::string& line) {
  const HeldSignals held{SIGPIPE, SIGXFSZ};
  // An unbuffered stream (stderr) writes in fwrite, a buffered one in fflush.
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

StderrSink::StderrSink(LogType minimum, std::FILE* out) : minimum_(minimum), out_(out) {}

bool StderrSink::isEnabled(LogType type) const { return type >= minimum_; }

void StderrSink::write(const LogEntry& entry) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1000000);
  const char* level = entry.levelName.empty() ? logTypeName(entry.type) : entry.levelName.c_str();
  std::string line;
  line.reserve(entry.message.size() + entry.subsystem.size() + entry.category.size() + 64);
  line.append(stamp).append(" ").append(entry.subsystem).append("[").append(entry.category);
  line.append("] <").append(level).append(">: ").append(entry.message).append("\n");
  std::lock_guard lock(mutex_);
  writeHoldingSignals(out_, line);
}

SyslogSink::SyslogSink(LogType minimum) : minimum_(minimum) {}

bool SyslogSink::isEnabled(LogType type) const { return type >= minimum_; }

void SyslogSink::write(const LogEntry& entry) {
  int priority = LOG_INFO;
  switch (entry.type) {
    case LogType::debug:
      priority = LOG_DEBUG;
      break;
    case LogType::info:
      priority = LOG_INFO;
      break;
    case LogType::error:
      priority = LOG_ERR;
      break;
    case LogType::fault:
      priority = LOG_CRIT;
      break;
  }
  // syslog(3) takes the ident at openlog time only; carry subsystem and category in the text so one
  // process-wide connection serves every logger.
  syslog(LOG_USER | priority, "%s[%s] %s", entry.subsystem.c_str(), entry.category.c_str(),
         entry.message.c_str());
}

bool CaptureSink::isEnabled(LogType) const { return true; }

void CaptureSink::write(const LogEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<LogEntry> CaptureSink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CaptureSink::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.message);
  return out;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

namespace {

std::shared_ptr<LogSink> makeDefaultSink() { return std::make_shared<StderrSink>(); }

// The sink in force. Only the pointer is copied or swapped under the lock; a writer keeps the sink
// it took alive while it writes, so a sink replaced meanwhile is released by its last writer.
struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<LogSink> sink = makeDefaultSink();
};

// Never destroyed: threads may log while static objects are torn down at exit.
SinkSlot& sinkSlot() {
  static auto* slot = new SinkSlot();
  return *slot;
}

}  // namespace

std::shared_ptr<LogSink> SystemLog::sink() {
  auto& slot = sinkSlot();
  std::lock_guard lock(slot.mutex);
  return slot.sink;
}

std::shared_ptr<LogSink> SystemLog::setSink(std::shared_ptr<LogSink> sink) {
  if (!sink) sink = makeDefaultSink();
  auto& slot = sinkSlot();
  std::lock_guard lock(slot.mutex);
  slot.sink.swap(sink);
  return sink;
}

bool SystemLog::isEnabled(LogType type) { return sink()->isEnabled(type); }

void SystemLog::write(const LogEntry& entry) {
  auto s = sink();
  if (s->isEnabled(entry.type)) s->write(entry);
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogType type, std::string message, std::string_view file, std::int64_t line,
                 std::string_view function) const {
  auto s = SystemLog::sink();
  if (!s->isEnabled(type)) return;
  LogEntry entry{subsystem_,
                 category_,
                 type,
                 std::move(message),
                 std::string(file),
                 line,
                 std::string(function),
                 std::string()};
  s->write(entry);
}

}  // namespace vernalo::platform
