#pragma once
// Captures the system log for a scope: installs a capture sink, restores the previous sink on
// destruction.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/SystemLog.hpp"

namespace vernalo::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The message of every entry captured so far, in order.
  std::vector<std::string> lines() const;
  std::vector<platform::LogEntry> entries() const;
  // Number of captured lines that contain `text`.
  int count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }
  void clear();

 private:
  std::shared_ptr<platform::CaptureSink> sink_;
  std::shared_ptr<platform::LogSink> previous_;
};

}  // namespace vernalo::testing
