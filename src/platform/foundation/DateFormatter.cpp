/*
 * Formats and parses dates through ICU, with one pattern, locale and time zone fixed at
 * construction. The constructor opens the ICU formatter once, and both directions share that
 * handle under a mutex. When ICU does not load or refuses the arguments, no handle is stored and
 * later calls give an empty text or no date instead of throwing. Text is UTF-8 for callers and
 * UTF-16 for ICU.
 */
#include "platform/foundation/DateFormatter.hpp"

#include <cmath>

#include "platform/foundation/IcuLibrary.hpp"

namespace vernalo::platform {

namespace {

UDateFormat* fmt(void* p) { return static_cast<UDateFormat*>(p); }

// The canonical form of a locale identifier ("en-US" → "en_US"); the identifier itself when ICU
// cannot canonicalise it.
std::string canonicalLocale(const detail::IcuLibrary& icu, const std::string& identifier) {
  char buffer[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length =
      icu.uloc_canonicalize(identifier.c_str(), buffer, sizeof buffer, &status);
  // The warning is tested by itself because U_FAILURE is false for warnings; it means the result
  // filled the buffer with no room for the terminator.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING) return identifier;
  return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace

DateFormatter::DateFormatter(std::string pattern, Locale locale, TimeZone zone)
    : pattern_(std::move(pattern)), locale_(std::move(locale)), zone_(std::move(zone)) {
  const auto loaded = detail::loadIcuLibrary();
  if (!loaded) return;  // logged by the loader; every format and parse comes back empty
  const detail::IcuLibrary& icu = **loaded;
  const std::u16string pattern16 = detail::utf16FromUtf8(pattern_);
  const std::u16string zone16 = detail::utf16FromUtf8(zone_.identifier());
  const std::string localeId = canonicalLocale(icu, locale_.identifier());
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* f = icu.udat_open(UDAT_PATTERN, UDAT_PATTERN, localeId.c_str(), zone16.data(),
                                 static_cast<std::int32_t>(zone16.size()), pattern16.data(),
                                 static_cast<std::int32_t>(pattern16.size()), &status);
  if (U_FAILURE(status)) {
    if (f != nullptr) icu.udat_close(f);
    return;
  }
  // Strict parsing refuses fields out of range; a lenient formatter would roll 30 February 2023
  // over to 2 March.
  icu.udat_setLenient(f, false);
  format_ = f;
}

DateFormatter::~DateFormatter() {
  // A stored handle proves that ICU loaded, so the table can be used here without another check.
  if (format_ != nullptr) detail::icuLibrary().udat_close(fmt(format_));
}

std::string DateFormatter::string(Date date) const {
  // Floor rounds towards the past on both sides of 1970: -0.4 ms becomes -1 ms, where a plain cast
  // would give 0.
  return string(std::chrono::floor<std::chrono::milliseconds>(date));
}

std::string DateFormatter::string(MillisecondDate date) const {
  if (format_ == nullptr) return {};
  const detail::IcuLibrary& icu = detail::icuLibrary();
  const auto ms = static_cast<UDate>(date.time_since_epoch().count());
  std::u16string text(64, u'\0');
  {
    // Formatting and parsing both change the calendar inside the ICU handle, so even these const
    // methods must take turns.
    std::lock_guard lock(mutex_);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = icu.udat_format(fmt(format_), ms, text.data(),
                                          static_cast<std::int32_t>(text.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so the second call fits: a text of 65
      // units fails at 64 and succeeds at 65. The status is reset first because ICU functions do
      // nothing when handed a failed one.
      text.assign(static_cast<std::size_t>(length), u'\0');
      status = U_ZERO_ERROR;
      length = icu.udat_format(fmt(format_), ms, text.data(),
                               static_cast<std::int32_t>(text.size()), nullptr, &status);
    }
    if (U_FAILURE(status)) return {};
    text.resize(static_cast<std::size_t>(length));
  }
  return detail::utf8FromUtf16(text);
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
  if (format_ == nullptr) return std::nullopt;
  const std::u16string input = detail::utf16FromUtf8(text);
  // ICU moves this to the UTF-16 unit where parsing stopped. With the pattern yyyy-MM-dd,
  // "2024-05-01x" stops at 10 of 11 units and is refused below.
  std::int32_t position = 0;
  UErrorCode status = U_ZERO_ERROR;
  UDate parsed = 0;
  {
    std::lock_guard lock(mutex_);
    parsed = detail::icuLibrary().udat_parse(
        fmt(format_), input.data(), static_cast<std::int32_t>(input.size()), &position, &status);
  }
  // The whole text must be consumed; a prefix match is no date.
  if (U_FAILURE(status) || position != static_cast<std::int32_t>(input.size())) return std::nullopt;
  if (!std::isfinite(parsed)) return std::nullopt;
  using namespace std::chrono;
  return Date(duration_cast<system_clock::duration>(milliseconds(std::llround(parsed))));
}

}  // namespace vernalo::platform
