#pragma once
// The date formats of every timestamp the framework puts on the wire, and the parsing of those it
// reads back. All formatters use the "en_US_POSIX" locale and the device's current time zone.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/DateFormatter.hpp"

namespace vernalo {

class DateFormatterEx {
 public:
  static constexpr const char* kIso8601Format = "yyyy-MM-dd'T'HH:mm:ssZZZZZ";
  static constexpr const char* kIso8601WithNanoSecondsFormat = "yyyy-MM-dd'T'HH:mm:ss.SSSSSSSZZZZZ";
  static constexpr const char* kIso8601WithMilliSecondsFormat = "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ";
  static constexpr const char* kNumericOffsetFormat = "yyyy-MM-dd'T'HH:mm:ss.SSSxxx";

  static platform::Locale posixLocale() { return platform::Locale::posix(); }

  // Shared formatters, made on first use with the time zone current at that moment. Thread-safe.
  static const platform::DateFormatter& iso8601Formatter();
  static const platform::DateFormatter& iso8601WithNanoSecondsFormatter();
  // "2024-05-01T12:00:00.123Z" (zero offset) / "2024-05-01T14:00:00.123+02:00": the wire
  // timestamps.
  static const platform::DateFormatter& iso8601WithMilliSecondsFormatter();

  // A new formatter; the current locale / time zone when none is given.
  static std::unique_ptr<platform::DateFormatter> create(
      std::string format, std::optional<platform::Locale> locale = std::nullopt,
      std::optional<platform::TimeZone> timeZone = std::nullopt);

  // Text with "." is parsed only with the fraction format, text without only with the plain one.
  static std::optional<platform::Date> iso8601Date(std::string_view text);

  // Wire timestamp with milliseconds: the shared milliseconds formatter applied to `date`.
  static std::string iso8601StringWithMilliSeconds(platform::Date date);

  // "1970-01-01T00:00:00.000+00:00": milliseconds since 1970 in the current time zone, the offset
  // always numeric with sign and colon (never "Z"); the zone is read at each call. Any 64-bit value
  // is taken without overflow; the text is exact to the millisecond within ±2^53 ms (about 285,000
  // years either side of 1970), the nearest millisecond the calendar can hold beyond that, and
  // empty outside the calendar's range (about ±5.8 million years).
  static std::string iso8601StringWithMilliSecondsAndNumericOffset(std::int64_t epochMilliseconds);

  // iso8601StringWithMilliSeconds() for a caller that stamps many dates close together (a state
  // snapshot per event): the text of the last second formatted is kept, and a date within that
  // second takes it with only its three millisecond digits written anew. The shared formatter keeps
  // the zone it was made with and zone offsets change only on whole seconds, so nothing else in
  // the text can differ within one second. Formatting through the platform costs tens of
  // microseconds; a burst stamps hundreds of events in one second. Any thread.
  class MillisecondStamps {
   public:
    std::string text(platform::Date date);

   private:
    std::mutex lock_;
    std::int64_t second_ = -1;  // guarded by lock_: the second whose text is kept (none below 0)
    std::string text_;          // guarded by lock_
    std::size_t digitsAt_ = 0;  // guarded by lock_: where the milliseconds' digits start in text_
  };
};

}  // namespace vernalo
