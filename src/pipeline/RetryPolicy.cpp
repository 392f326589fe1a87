/*
 * Judges whether an attempt is worth repeating and computes how long to wait first. A status worth
 * a retry may bring a delay read from the header text, either as seconds or as a date measured
 * against the caller's time. Where it brings none, the caller takes the wait from backoffWait,
 * feeding it a random unit from drawUnit. Nothing here sleeps, counts attempts or reads a clock,
 * so attempt number and current time are passed in. backoffWait clamps its result, while a header
 * delay is returned unclamped.
 */
#include "pipeline/RetryPolicy.hpp"

#include <charconv>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "platform/foundation/IcuLibrary.hpp"
#include "platform/foundation/ThreadState.hpp"

namespace vernalo {

namespace {

constexpr std::int64_t kTimedOut = -1001;
constexpr std::int64_t kCannotFindHost = -1003;
constexpr std::int64_t kCannotConnectToHost = -1004;
constexpr std::int64_t kNetworkConnectionLost = -1005;
constexpr std::int64_t kDnsLookupFailed = -1006;
constexpr std::int64_t kHttpTooManyRedirects = -1007;
constexpr std::int64_t kResourceUnavailable = -1008;
constexpr std::int64_t kSecureConnectionFailed = -1200;
constexpr std::int64_t kCannotLoadFromNetwork = -2000;

constexpr const char* kDateFormats[] = {"EEE',' dd MMM yyyy HH':'mm':'ss zzz",
                                        "EEEE',' dd-MMM-yy HH':'mm':'ss zzz"};

// The result is a view into the caller's characters and lives no longer than they do; text of
// blanks alone gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

// A decimal integer: optional "+" or "-", then digits only, within the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches a lone "+" or "-", which is empty once its sign is removed.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // INT64_MIN has the magnitude 9223372036854775808, one more than INT64_MAX, so it cannot be
    // made by negating a signed value and is returned directly.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Milliseconds since 1970 of an HTTP date, read strictly with the en_US_POSIX locale.
// Without ICU (logged by its loader) no date is read: the header counts as absent.
std::optional<double> httpDateEpochSeconds(std::string_view text) {
  const auto loaded = platform::detail::loadIcuLibrary();
  if (!loaded) return std::nullopt;
  const platform::detail::IcuLibrary& icu = **loaded;
  const std::u16string input = platform::detail::utf16FromUtf8(text);
  for (const char* pattern : kDateFormats) {
    const std::u16string pattern16 = platform::detail::utf16FromUtf8(pattern);
    UErrorCode status = U_ZERO_ERROR;
    // No zone given: the process's default, as a formatter made without one has.
    std::unique_ptr<UDateFormat, decltype(icu.udat_close)> format(
        icu.udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", nullptr, -1, pattern16.data(),
                      static_cast<std::int32_t>(pattern16.size()), &status),
        icu.udat_close);
    // A pattern that cannot be opened is passed over, and the next one still gets its turn.
    if (U_FAILURE(status) || !format) continue;
    icu.udat_setLenient(format.get(), false);
    std::int32_t position = 0;
    const UDate date = icu.udat_parse(format.get(), input.data(),
                                      static_cast<std::int32_t>(input.size()), &position, &status);
    // The parse must use up the whole input; a date followed by more text does not count as read.
    if (U_FAILURE(status) || position != static_cast<std::int32_t>(input.size())) continue;
    // UDate counts milliseconds, while the time it is compared with is in seconds: 1700000000000
    // becomes 1700000000.
    return date / 1000.0;
  }
  return std::nullopt;
}

}  // namespace

RetryDecision RetryPolicy::shouldRetryStatus(std::int64_t status,
                                             std::optional<std::string_view> retryAfter,
                                             double nowEpochSeconds) const {
  if (status == 408) return {true, std::nullopt};
  if (status == 429) {
    std::optional<double> delay;
    // An unreadable header leaves the delay empty but does not cancel the retry.
    if (retryAfter) delay = parseRetryAfter(*retryAfter, nowEpochSeconds);
    return {true, delay};
  }
  if (status >= 500 && status <= 599) return {true, std::nullopt};
  return {false, std::nullopt};
}

bool RetryPolicy::shouldRetryUrlErrorCode(bool isUrlError, std::int64_t code) {
  // The codes have their meaning only in the URL error domain; the same number from another domain
  // says nothing here.
  if (!isUrlError) return false;
  switch (code) {
    case kTimedOut:
    case kCannotFindHost:
    case kCannotConnectToHost:
    case kNetworkConnectionLost:
    case kDnsLookupFailed:
    case kHttpTooManyRedirects:
    case kResourceUnavailable:
    case kSecureConnectionFailed:
    case kCannotLoadFromNetwork:
      return true;
    default:
      return false;
  }
}

// With the standard values, attempts 1 to 3 give 1 s, attempt 4 gives 2 s and attempt 5 gives 4 s.
// There is no upper limit here; backoffWait applies it.
double RetryPolicy::nominalWait(std::int64_t attempt) const {
  const std::int64_t n = attempt < 1 ? 1 : attempt;
  if (n <= exponentialStartAfter) return baseDelaySeconds;
  return baseDelaySeconds * std::pow(2.0, static_cast<double>(n - exponentialStartAfter));
}

double RetryPolicy::backoffWait(std::int64_t attempt, double unit) const {
  return clampWait(nominalWait(attempt) * (1.0 + jitterFraction * (2.0 * unit - 1.0)));
}

double RetryPolicy::drawUnit() {
  std::mt19937_64& generator = platform::threadRandomEngine();
  constexpr std::uint64_t kSpan = std::uint64_t{1} << 53;
  // Both ends are included, so exactly 1.0 can be drawn. A double holds each integer up to 2^53
  // exactly, so the conversion does not round.
  std::uniform_int_distribution<std::uint64_t> distribution(0, kSpan);
  return static_cast<double>(distribution(generator)) / static_cast<double>(kSpan);
}

std::optional<double> RetryPolicy::parseRetryAfter(std::string_view value, double nowEpochSeconds) {
  const std::string_view text = trim(value);
  if (text.empty()) return std::nullopt;
  // Whole seconds are tried first, and an integer that was read settles the matter: "120" gives
  // 120, while "0" or "-5" gives no delay and is not tried as a date.
  if (auto seconds = decimalInteger(text)) {
    if (*seconds >= 1) return static_cast<double>(*seconds);
    return std::nullopt;
  }
  auto date = httpDateEpochSeconds(text);
  if (!date) return std::nullopt;
  const double delay = *date - nowEpochSeconds;
  if (delay > 0) return delay;
  return std::nullopt;
}

double RetryPolicy::clampWait(double seconds) {
  // NaN needs its own test, because it compares false with both limits and would otherwise be
  // returned as it is.
  if (std::isnan(seconds) || seconds < 0) return 0;
  if (seconds > kMaxRetryWaitSeconds) return kMaxRetryWaitSeconds;
  return seconds;
}

}  // namespace vernalo
