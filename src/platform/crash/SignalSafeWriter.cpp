/*
 * Formats text, numbers and times without heap or stdio, for use inside a signal handler.
 * Everything SafeWriter emits passes through bytes(), which gathers it in a fixed buffer and calls
 * flush() when that is full; the tail stays there until the next flush. After a failed write,
 * later output is discarded. PathBuffer builds a terminated path in a fixed array and records when
 * a piece did not fit.
 */
#include "platform/crash/SignalSafeWriter.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vernalo::platform {
namespace {

constexpr const char* kHexDigits = "0123456789abcdef";

// The digits of `magnitude`, least significant first; answers how many.
int decimalDigits(std::uint64_t magnitude, char (&digits)[24]) {
  int n = 0;
  // The body runs before the test, so 0 still gives one digit. The largest value has 20, within
  // the 24 available.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  return n;
}

// Negating the smallest int64 directly would overflow. Adding 1 first keeps it in range, and the 1
// is restored once unsigned: -5 becomes 4, then 5.
std::uint64_t magnitudeOf(std::int64_t value) {
  return value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1
                   : static_cast<std::uint64_t>(value);
}

}  // namespace

void SafeWriter::bytes(const char* data, std::size_t length) {
  while (length > 0) {
    // flush() empties the buffer even when writing fails, so there is always room to go on and the
    // loop ends.
    if (used_ == sizeof buffer_) flush();
    const std::size_t take = std::min(length, sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, data, take);
    used_ += take;
    data += take;
    length -= take;
  }
}

void SafeWriter::text(const char* data) { bytes(data, std::strlen(data)); }

void SafeWriter::unsignedNumber(std::uint64_t value) {
  char digits[24];
  int n = decimalDigits(value, digits);
  while (n > 0) bytes(&digits[--n], 1);
}

void SafeWriter::number(std::int64_t value) {
  if (value < 0) text("-");
  unsignedNumber(magnitudeOf(value));
}

void SafeWriter::hexNumber(std::uint64_t value) {
  // 64 bits at 4 per digit need at most 16. No "0x" is written.
  char digits[16];
  int n = 0;
  do {
    digits[n++] = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) bytes(&digits[--n], 1);
}

// Hexadecimal digits need no JSON escaping, so any bytes may be passed, quotes and zeros included.
void SafeWriter::hexString(const char* data, std::size_t length) {
  text("\"");
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    const char pair[2] = {kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    bytes(pair, 2);
  }
  text("\"");
}

// Keeps only the lowest `width` digits: 7 at width 2 gives "07", 1234 at width 3 gives "234".
void SafeWriter::padded(std::uint64_t value, int width) {
  char digits[8];
  width = std::clamp(width, 1, 8);
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  bytes(digits, static_cast<std::size_t>(width));
}

// Days to the civil date, by hand (no gmtime_r: it may take the time zone lock).
void SafeWriter::timestamp(const timespec& now) {
  std::int64_t seconds = now.tv_sec;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Division truncates toward zero, so times before 1970 need a correction: second -1 becomes day
  // -1, second 86399.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Counts days from 1 March of year 0, so a leap day falls at the end of its year; an era is 400
  // years, or 146097 days. Day 0 becomes 719468: era 4, day of era 135080, year of era 369, day of
  // year 306, mp 10, hence 1 January 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  text("\"");
  padded(static_cast<std::uint64_t>(std::max<std::int64_t>(year, 0)), 4);
  text("-");
  padded(static_cast<std::uint64_t>(month), 2);
  text("-");
  padded(static_cast<std::uint64_t>(day), 2);
  text("T");
  padded(static_cast<std::uint64_t>(rest / 3600), 2);
  text(":");
  padded(static_cast<std::uint64_t>(rest / 60 % 60), 2);
  text(":");
  padded(static_cast<std::uint64_t>(rest % 60), 2);
  text(".");
  // Truncated, not rounded, so 999999999 ns stays 999 and never needs a fourth digit.
  padded(static_cast<std::uint64_t>(now.tv_nsec / 1000000), 3);
  text("Z\"");
}

void SafeWriter::flush() {
  std::size_t done = 0;
  while (done < used_ && !failed_) {
    const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
    // A signal interrupted the call before anything was written; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress could loop forever.
    if (n <= 0) {
      failed_ = true;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void PathBuffer::add(const char* text, std::size_t length) {
  // `>=` keeps one byte for the terminator. A piece that does not fit is left out whole, so the
  // path is complete only while overflow_ is unset.
  if (length_ + length >= sizeof path_) {
    overflow_ = true;
    return;
  }
  std::memcpy(path_ + length_, text, length);
  length_ += length;
  path_[length_] = '\0';
}

void PathBuffer::add(const char* text) { add(text, std::strlen(text)); }

void PathBuffer::addNumber(std::int64_t value) {
  char digits[24];
  int n = decimalDigits(magnitudeOf(value), digits);
  if (value < 0) add("-");
  while (n > 0) add(&digits[--n], 1);
}

}  // namespace vernalo::platform
