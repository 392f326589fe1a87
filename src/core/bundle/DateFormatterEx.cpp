#include "core/bundle/DateFormatterEx.hpp"

#include <chrono>
#include <mutex>

namespace vernalo {

namespace {

const platform::DateFormatter& shared(const char* pattern) {
  return *new platform::DateFormatter(pattern, platform::Locale::posix(),
                                      platform::TimeZone::current());
}

}  // namespace

// Made once on first use (thread-safe statics) and never destroyed: formatting may happen from
// threads still running at exit.
const platform::DateFormatter& DateFormatterEx::iso8601Formatter() {
  static const auto& f = shared(kIso8601Format);
  return f;
}

const platform::DateFormatter& DateFormatterEx::iso8601WithNanoSecondsFormatter() {
  static const auto& f = shared(kIso8601WithNanoSecondsFormat);
  return f;
}

const platform::DateFormatter& DateFormatterEx::iso8601WithMilliSecondsFormatter() {
  static const auto& f = shared(kIso8601WithMilliSecondsFormat);
  return f;
}

std::unique_ptr<platform::DateFormatter> DateFormatterEx::create(
    std::string format, std::optional<platform::Locale> locale,
    std::optional<platform::TimeZone> timeZone) {
  return std::make_unique<platform::DateFormatter>(
      std::move(format), locale ? *locale : platform::Locale::current(),
      timeZone ? *timeZone : platform::TimeZone::current());
}

std::optional<platform::Date> DateFormatterEx::iso8601Date(std::string_view text) {
  if (text.find('.') != std::string_view::npos) {
    return iso8601WithNanoSecondsFormatter().date(text);
  }
  return iso8601Formatter().date(text);
}

std::string DateFormatterEx::iso8601StringWithMilliSeconds(platform::Date date) {
  return iso8601WithMilliSecondsFormatter().string(date);
}

std::string DateFormatterEx::iso8601StringWithMilliSecondsAndNumericOffset(
    std::int64_t epochMilliseconds) {
  // Built from the integer milliseconds directly: going through seconds as a double (as the
  // platform does) loses the last millisecond of many present-day timestamps (…001 → …000). Kept
  // at millisecond resolution: a nanosecond date overflows for times past the year 2262, and the
  // value may come from a stored file holding any 64-bit number.
  const auto date = platform::MillisecondDate(std::chrono::milliseconds(epochMilliseconds));
  auto zone = platform::TimeZone::current();
  // Making a formatter costs far more than formatting with one (an upload formats two dates per
  // record): one is kept for the zone of the last call and made again when the zone changed. Never
  // destroyed, as the shared formatters above.
  struct Kept {
    std::mutex lock;
    std::shared_ptr<const platform::DateFormatter> formatter;  // guarded by `lock`
  };
  static auto& kept = *new Kept;
  std::shared_ptr<const platform::DateFormatter> formatter;
  {
    std::lock_guard guard(kept.lock);
    if (!kept.formatter || kept.formatter->timeZone() != zone) {
      kept.formatter = std::make_shared<const platform::DateFormatter>(
          kNumericOffsetFormat, platform::Locale::posix(), std::move(zone));
    }
    formatter = kept.formatter;
  }
  return formatter->string(date);
}

std::string DateFormatterEx::MillisecondStamps::text(platform::Date date) {
  const std::int64_t milliseconds =
      std::chrono::floor<std::chrono::milliseconds>(date).time_since_epoch().count();
  // Before 1970 the platform's seconds and milliseconds do not split as below: formatted anew.
  if (milliseconds < 0) return iso8601StringWithMilliSeconds(date);
  const std::int64_t second = milliseconds / 1000;
  const auto digits = static_cast<int>(milliseconds % 1000);
  {
    std::lock_guard guard(lock_);
    if (second == second_) {
      std::string out = text_;
      out[digitsAt_] = static_cast<char>('0' + digits / 100);
      out[digitsAt_ + 1] = static_cast<char>('0' + digits / 10 % 10);
      out[digitsAt_ + 2] = static_cast<char>('0' + digits % 10);
      return out;
    }
  }
  std::string out = iso8601StringWithMilliSeconds(date);
  // Kept only when the digits stand where the format puts them: after the first '.', three of them.
  const std::size_t dot = out.find('.');
  if (dot == std::string::npos || out.size() < dot + 4) return out;
  for (std::size_t i = dot + 1; i < dot + 4; ++i) {
    if (out[i] < '0' || out[i] > '9') return out;
  }
  std::lock_guard guard(lock_);
  second_ = second;
  text_ = out;
  digitsAt_ = dot + 1;
  return out;
}

}  // namespace vernalo
