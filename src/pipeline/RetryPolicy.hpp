#pragma once
// The four numbers of a retrying transport and its decisions: which HTTP answers and transport
// errors are worth another attempt, how long to wait before it, and how a "Retry-After" header
// reads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vernalo {

// The longest wait a retry may be scheduled with: half of what a signed 64-bit count of nanoseconds
// holds (about 146 years), so that "now + wait" never overflows the dispatch timer's arithmetic. A
// longer "Retry-After" (or backoff) is clamped to this.
inline constexpr double kMaxRetryWaitSeconds = 4.6e9;

// The outcome of judging one HTTP answer.
struct RetryDecision {
  bool retry = false;
  // The server's "Retry-After" delay in seconds, when it gave a usable one (429 only).
  std::optional<double> delaySeconds;
};

struct RetryPolicy {
  std::int64_t maxAttempts;  // attempts of one send, the first included; 1 or less: no retry
  double baseDelaySeconds;   // nominal wait before a retry
  // The last attempt after which the wait is still the base delay; later it doubles per attempt.
  std::int64_t exponentialStartAfter;
  double jitterFraction;  // a wait is scaled by a factor drawn from [1 - f, 1 + f]

  // The values every retrying transport of the SDK uses, with the given number of attempts.
  static RetryPolicy standard(std::int64_t maxAttempts) { return {maxAttempts, 1.0, 3, 0.2}; }

  // Judges an HTTP status: 408 and 500…599 retry; 429 retries with the "Retry-After" delay when it
  // reads; 2xx, 401, 413 and every other status do not. `retryAfter` is the raw header value, if
  // any; `nowEpochSeconds` is the wall clock used to turn an HTTP date into a delay.
  RetryDecision shouldRetryStatus(std::int64_t status, std::optional<std::string_view> retryAfter,
                                  double nowEpochSeconds) const;

  // Judges a transport error by its URL-loading code (NSURLErrorDomain): retried exactly for
  // time-out, unknown host, refused, lost, DNS failure, too many redirects, resource unavailable,
  // secure-connection failure and cannot-load-from-network. `isUrlError` false: never retried.
  static bool shouldRetryUrlErrorCode(bool isUrlError, std::int64_t code);

  // The nominal wait after attempt `attempt` (counted from 1; a value below 1 counts as 1).
  double nominalWait(std::int64_t attempt) const;

  // The jittered wait after attempt `attempt`, with `unit` drawn uniformly from [0, 1]; never
  // negative or NaN, never above kMaxRetryWaitSeconds.
  double backoffWait(std::int64_t attempt, double unit) const;

  // A uniform draw from [0, 1] by the system's random generator: an integer 0…2^53 divided by 2^53.
  static double drawUnit();

  // Reads a "Retry-After" value: a decimal integer of seconds (1 or more; optional sign, blanks
  // around), or an HTTP date in "EEE',' dd MMM yyyy HH':'mm':'ss zzz" or
  // "EEEE',' dd-MMM-yy HH':'mm':'ss zzz" form (en_US_POSIX) lying after `nowEpochSeconds`. Anything
  // else, zero, negative or past gives no delay.
  static std::optional<double> parseRetryAfter(std::string_view value, double nowEpochSeconds);

  // Clamps a wait into [0, kMaxRetryWaitSeconds]; NaN gives 0.
  static double clampWait(double seconds);
};

}  // namespace vernalo
