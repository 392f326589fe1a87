#include "platform/foundation/DateFormatter.hpp"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>

namespace vernalo::platform {

namespace {

icu::SimpleDateFormat* fmt(void* p) { return static_cast<icu::SimpleDateFormat*>(p); }

}  // namespace

DateFormatter::DateFormatter(std::string pattern, Locale locale, TimeZone zone)
    : pattern_(std::move(pattern)), locale_(std::move(locale)), zone_(std::move(zone)) {
  UErrorCode status = U_ZERO_ERROR;
  auto* f =
      new icu::SimpleDateFormat(icu::UnicodeString::fromUTF8(pattern_),
                                icu::Locale::createCanonical(locale_.identifier().c_str()), status);
  if (U_FAILURE(status)) {
    delete f;
    return;
  }
  f->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone_.identifier())));
  f->setLenient(false);
  format_ = f;
}

DateFormatter::~DateFormatter() { delete fmt(format_); }

std::string DateFormatter::string(Date date) const {
  return string(std::chrono::floor<std::chrono::milliseconds>(date));
}

std::string DateFormatter::string(MillisecondDate date) const {
  if (format_ == nullptr) return {};
  const auto ms = date.time_since_epoch().count();
  icu::UnicodeString text;
  {
    std::lock_guard lock(mutex_);
    fmt(format_)->format(static_cast<UDate>(ms), text);
  }
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
  if (format_ == nullptr) return std::nullopt;
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::ParsePosition position(0);
  UDate parsed = 0;
  {
    std::lock_guard lock(mutex_);
    parsed = fmt(format_)->parse(input, position);
  }
  // The whole text must be consumed; a prefix match is no date.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  if (!std::isfinite(parsed)) return std::nullopt;
  using namespace std::chrono;
  return Date(duration_cast<system_clock::duration>(milliseconds(std::llround(parsed))));
}

}  // namespace vernalo::platform
