#pragma once
// Date formatting and parsing with Unicode (ICU) patterns, like the platform's DateFormatter.
// Parsing is strict (not lenient): the whole text must match the pattern.
// A formatter may be used from several threads at once (calls are serialised inside).

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vernalo/Export.hpp"
#include "vernalo/platform/foundation/Locale.hpp"

namespace vernalo::platform {

using Date = std::chrono::system_clock::time_point;
// A date at millisecond resolution: reaches far beyond the years a nanosecond Date can hold (the
// platform's distant future, year 4001, among them).
using MillisecondDate = std::chrono::sys_time<std::chrono::milliseconds>;

class VERNALO_EXPORT DateFormatter {
 public:
  DateFormatter(std::string pattern, Locale locale, TimeZone zone);
  ~DateFormatter();
  DateFormatter(const DateFormatter&) = delete;
  DateFormatter& operator=(const DateFormatter&) = delete;

  const std::string& pattern() const { return pattern_; }
  const Locale& locale() const { return locale_; }
  const TimeZone& timeZone() const { return zone_; }

  // Milliseconds are the finest unit written or read (like the platform's formatter).
  std::string string(Date date) const;
  std::string string(MillisecondDate date) const;
  std::optional<Date> date(std::string_view text) const;

 private:
  std::string pattern_;
  Locale locale_;
  TimeZone zone_;
  mutable std::mutex mutex_;
  void* format_ = nullptr;  // UDateFormat*; null when ICU did not load or refused the pattern
};

}  // namespace vernalo::platform
