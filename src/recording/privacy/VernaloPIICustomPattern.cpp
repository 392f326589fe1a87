#include "recording/privacy/VernaloPIICustomPattern.hpp"

#include <unicode/parseerr.h>

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

void countInvalidPIIPattern(VernaloScreenRecordingTelemetry& telemetry) {
  telemetry.count(VernaloScreenRecordingTelemetry::Metric::degraded,
                  {{"reason", "pii_pattern_invalid"}});
}

std::unique_ptr<VernaloPIICustomPattern> VernaloPIICustomPattern::compile(
    const std::string& source, VernaloScreenRecordingTelemetry& telemetry) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, where, status));
  if (U_FAILURE(status) || !compiled) return nullptr;
  return std::unique_ptr<VernaloPIICustomPattern>(
      new VernaloPIICustomPattern(source, std::move(compiled), telemetry));
}

VernaloPIICustomPattern::VernaloPIICustomPattern(std::string source,
                                                 std::unique_ptr<icu::RegexPattern> compiled,
                                                 VernaloScreenRecordingTelemetry& telemetry)
    : source_(std::move(source)), compiled_(std::move(compiled)), telemetry_(telemetry) {}

VernaloPIICustomPattern::Run VernaloPIICustomPattern::forEachMatch(
    const icu::UnicodeString& text,
    const std::function<void(std::int32_t, std::int32_t)>& onMatch) const {
  if (retired()) return Run::retired;
  auto matcher = matchers_.take([this] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> made(compiled_->matcher(status));
    if (made) {
      made->setTimeLimit(kTimeLimitSteps, status);
      made->setStackLimit(kStackLimitBytes, status);
    }
    if (U_FAILURE(status)) made.reset();
    return made;
  });
  if (!matcher) {
    retire();
    return Run::limitReached;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Resetting restarts ICU's step count, which then runs on across the finds of this one text:
  // the limit bounds the whole text.
  matcher->reset(text);
  while (matcher->find(status)) {
    const std::int32_t start = matcher->start(status);
    const std::int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    onMatch(start, end);
  }
  if (U_FAILURE(status)) {
    matcher.discard();
    retire();
    return Run::limitReached;
  }
  matcher->reset(nothing_);
  return Run::completed;
}

void VernaloPIICustomPattern::retire() const {
  bool expected = false;
  if (retired_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    countInvalidPIIPattern(telemetry_);
  }
}

}  // namespace vernalo
