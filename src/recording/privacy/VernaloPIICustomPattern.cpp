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
  UErrorCode status = U_ZERO_ERROR;
  // The matcher keeps a reference to `text`, which outlives it here.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(text, status));
  if (U_SUCCESS(status) && matcher) {
    // ICU's step count runs on across the finds of one input, so this bounds the whole text.
    matcher->setTimeLimit(kTimeLimitSteps, status);
    matcher->setStackLimit(kStackLimitBytes, status);
  }
  while (U_SUCCESS(status) && matcher && matcher->find(status)) {
    const std::int32_t start = matcher->start(status);
    const std::int32_t end = matcher->end(status);
    if (U_FAILURE(status)) break;
    onMatch(start, end);
  }
  if (U_FAILURE(status) || !matcher) {
    retire();
    return Run::limitReached;
  }
  return Run::completed;
}

void VernaloPIICustomPattern::retire() const {
  bool expected = false;
  if (retired_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    countInvalidPIIPattern(telemetry_);
  }
}

}  // namespace vernalo
