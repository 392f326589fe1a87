/*
 * Swaps a capture sink into the system log for the object's life and keeps the sink it displaced,
 * so overlapping captures must end in reverse order for each to put back the right one.
 */
#include "support/common/LogCapture.hpp"

namespace vernalo::testing {

LogCapture::LogCapture()
    : sink_(std::make_shared<platform::CaptureSink>()),
      previous_(platform::SystemLog::setSink(sink_)) {}

LogCapture::~LogCapture() { platform::SystemLog::setSink(previous_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::vector<platform::LogEntry> LogCapture::entries() const { return sink_->entries(); }

int LogCapture::count(std::string_view text) const {
  int n = 0;
  for (const auto& line : sink_->lines()) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace vernalo::testing
