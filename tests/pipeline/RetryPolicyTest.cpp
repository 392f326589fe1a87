/*
 * Checks the retry rules as plain calculations: which statuses and error codes earn another
 * attempt, how a Retry-After text becomes seconds, and how long the backoff lasts. The present
 * time is passed in as `kNow`, so no clock or network takes part. A missing delay means the server
 * gave no usable wait, which the policy keeps apart from a wait of zero.
 */
#include "pipeline/RetryPolicy.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vernalo {
namespace {

// 2026-12-14 12:00:00 UTC.
constexpr double kNow = 1797249600.0;

TEST(RetryPolicy, StatusTable) {
  const RetryPolicy policy = RetryPolicy::standard(5);
  struct Case {
    std::int64_t status;
    bool retry;
  };
  // The cases sit on the edges of the ranges: 599 is retried and 600 is not, and among the 4xx
  // codes listed just 408 and 429 are.
  const Case cases[] = {{100, false}, {200, false}, {204, false}, {299, false}, {304, false},
                        {400, false}, {401, false}, {404, false}, {408, true},  {413, false},
                        {429, true},  {500, true},  {503, true},  {599, true},  {600, false}};
  for (const Case& c : cases) {
    const RetryDecision decision = policy.shouldRetryStatus(c.status, std::nullopt, kNow);
    EXPECT_EQ(decision.retry, c.retry) << c.status;
    EXPECT_FALSE(decision.delaySeconds.has_value()) << c.status;
  }
  // Only a 429 takes the server's delay.
  EXPECT_EQ(policy.shouldRetryStatus(429, "7", kNow).delaySeconds, 7.0);
  // The 503 is still retried, but its header is ignored, leaving the wait to the backoff.
  EXPECT_FALSE(policy.shouldRetryStatus(503, "7", kNow).delaySeconds.has_value());
}

TEST(RetryPolicy, RetryAfterSeconds) {
  struct Case {
    const char* text;
    std::optional<double> delay;
  };
  // Surrounding whitespace and one leading plus are accepted. Zero and negative numbers give no
  // delay instead of an immediate retry. The 20-digit number doesn't fit a signed 64-bit integer
  // and is rejected, while the largest one that fits passes unclamped, since limiting is left to
  // `clampWait`.
  const Case cases[] = {{"7", 7.0},
                        {"  7 \r\n", 7.0},
                        {"+7", 7.0},
                        {"0", std::nullopt},
                        {"-3", std::nullopt},
                        {"7s", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"99999999999999999999", std::nullopt},
                        {"9223372036854775807", 9223372036854775807.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(RetryPolicy::parseRetryAfter(c.text, kNow), c.delay) << c.text;
  }
}

TEST(RetryPolicy, RetryAfterHttpDates) {
  // 30 s after kNow, in both accepted forms.
  EXPECT_EQ(RetryPolicy::parseRetryAfter("Mon, 14 Dec 2026 12:00:30 GMT", kNow), 30.0);
  // The two-digit year 26 has to be read as 2026 for this to be 30 s ahead.
  EXPECT_EQ(RetryPolicy::parseRetryAfter("Monday, 14-Dec-26 12:00:30 GMT", kNow), 30.0);
  EXPECT_EQ(RetryPolicy::parseRetryAfter(" Mon, 14 Dec 2026 13:00:00 GMT ", kNow), 3600.0);
  // Past, now, and unreadable dates give no delay.
  EXPECT_FALSE(RetryPolicy::parseRetryAfter("Mon, 14 Dec 2026 11:59:00 GMT", kNow));
  // A date equal to `kNow` is 0 s ahead and counts as no delay, just like "0" in seconds.
  EXPECT_FALSE(RetryPolicy::parseRetryAfter("Mon, 14 Dec 2026 12:00:00 GMT", kNow));
  EXPECT_FALSE(RetryPolicy::parseRetryAfter("2026-12-14T12:00:30Z", kNow));
  EXPECT_FALSE(RetryPolicy::parseRetryAfter("soon", kNow));
}

TEST(RetryPolicy, BackoffNominalAndJitterBounds) {
  const RetryPolicy policy = RetryPolicy::standard(5);
  EXPECT_EQ(policy.nominalWait(0), 1.0);
  EXPECT_EQ(policy.nominalWait(1), 1.0);
  EXPECT_EQ(policy.nominalWait(3), 1.0);
  // The wait stays at 1 s up to index 3 and then doubles: 2 s at 4 and 8 s at 6.
  EXPECT_EQ(policy.nominalWait(4), 2.0);
  EXPECT_EQ(policy.nominalWait(6), 8.0);
  // The unit value 0 to 1 spreads the wait over 80% to 120% of nominal: 2.0 * 0.8 = 1.6 and 2.0 *
  // 1.2 = 2.4, with 0.5 landing on the nominal wait itself.
  EXPECT_DOUBLE_EQ(policy.backoffWait(4, 0.0), 1.6);
  EXPECT_DOUBLE_EQ(policy.backoffWait(4, 1.0), 2.4);
  EXPECT_DOUBLE_EQ(policy.backoffWait(1, 0.5), 1.0);
  for (int i = 0; i < 1000; ++i) {
    const double unit = RetryPolicy::drawUnit();
    ASSERT_GE(unit, 0.0);
    ASSERT_LE(unit, 1.0);
  }
  // A jitter above 1 may compute a negative wait: it becomes 0. A huge exponent is clamped.
  const RetryPolicy wild{5, 1.0, 0, 3.0};
  EXPECT_EQ(wild.backoffWait(1, 0.0), 0.0);
  // Doubling all the way to 5000 would leave the range of a double, which ends near 2^1024, yet
  // the wait must come out as the finite maximum.
  EXPECT_EQ(policy.backoffWait(5000, 0.5), kMaxRetryWaitSeconds);
}

TEST(RetryPolicy, ClampKeepsWaitsInsideTheTimer) {
  EXPECT_EQ(RetryPolicy::clampWait(9.2e18), kMaxRetryWaitSeconds);
  EXPECT_EQ(RetryPolicy::clampWait(-1), 0.0);
  // NaN compares false with everything, so an ordinary range check could let it through to the
  // timer.
  EXPECT_EQ(RetryPolicy::clampWait(std::nan("")), 0.0);
  // Values inside the range pass unchanged. The upper limit is 4.6e9 s, or 4.6e18 ns, just below
  // half of the signed 64-bit maximum (about 4.61e18).
  EXPECT_EQ(RetryPolicy::clampWait(7), 7.0);
  // The clamped wait, in nanoseconds, still leaves room for "now" without overflow.
  EXPECT_LE(kMaxRetryWaitSeconds * 1e9, 9.223372036854775807e18 / 2);
}

TEST(RetryPolicy, ErrorCodesRetried) {
  // The first argument can veto the retry: with false, the very codes that are otherwise retried
  // are refused.
  for (std::int64_t code : {-1001, -1003, -1004, -1005, -1006, -1007, -1008, -1200, -2000}) {
    EXPECT_TRUE(RetryPolicy::shouldRetryUrlErrorCode(true, code)) << code;
    EXPECT_FALSE(RetryPolicy::shouldRetryUrlErrorCode(false, code)) << code;
  }
  // -1009 is the code an offline send ends with, so refusing it here is what lets such a send
  // complete without a backoff.
  for (std::int64_t code : {-1009, -999, -1202, -1011, 0}) {
    EXPECT_FALSE(RetryPolicy::shouldRetryUrlErrorCode(true, code)) << code;
  }
}

}  // namespace
}  // namespace vernalo
