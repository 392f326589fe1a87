/*
 * Compiles an expression once and runs it over texts under fixed limits, giving it up for good at
 * the first error. `compile` yields an object only when ICU accepted the source; `forEachMatch`
 * then borrows a clone as its matcher, reports the ranges and lets the matcher go idle again. All
 * failures of a run end in `retire`, whose flag later runs check first.
 */
#include "recording/privacy/VernaloPIICustomPattern.hpp"

#include "recording/control/VernaloScreenRecordingTelemetry.hpp"

namespace vernalo {

void countInvalidPIIPattern(VernaloScreenRecordingTelemetry& telemetry) {
  telemetry.count(VernaloScreenRecordingTelemetry::Metric::degraded,
                  {{"reason", "pii_pattern_invalid"}});
}

std::unique_ptr<VernaloPIICustomPattern> VernaloPIICustomPattern::compile(
    const std::string& source, VernaloScreenRecordingTelemetry& telemetry) {
  const auto loaded = platform::detail::loadIcuLibrary();
  // Null is the only sign of failure here; nothing is counted, so the caller has to count the
  // refused pattern.
  if (!loaded) return nullptr;
  const platform::detail::IcuLibrary& icu = **loaded;
  const std::u16string pattern = platform::detail::utf16FromUtf8(source);
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  // ICU's C entry refuses a length of 0; an empty expression goes as a terminated empty text.
  Compiled compiled(icu.uregex_open(
      pattern.data(), pattern.empty() ? -1 : static_cast<std::int32_t>(pattern.size()), 0, &where,
      &status));
  if (U_FAILURE(status) || !compiled) return nullptr;
  // The constructor is private, which `std::make_unique` could not reach.
  return std::unique_ptr<VernaloPIICustomPattern>(
      new VernaloPIICustomPattern(source, std::move(compiled), telemetry));
}

VernaloPIICustomPattern::VernaloPIICustomPattern(std::string source, Compiled compiled,
                                                 VernaloScreenRecordingTelemetry& telemetry)
    : source_(std::move(source)), compiled_(std::move(compiled)), telemetry_(telemetry) {}

VernaloPIICustomPattern::Run VernaloPIICustomPattern::forEachMatch(
    const std::u16string& text,
    const std::function<void(std::int32_t, std::int32_t)>& onMatch) const {
  // Checked only on entry: a run already under way on another thread goes on after the pattern is
  // retired.
  if (retired()) return Run::retired;
  const platform::detail::IcuLibrary& icu = platform::detail::icuLibrary();
  auto matcher = matchers_.take([this, &icu] {
    UErrorCode status = U_ZERO_ERROR;
    Compiled made(icu.uregex_clone(compiled_.get(), &status));
    if (made) {
      icu.uregex_setTimeLimit(made.get(), kTimeLimitSteps, &status);
      icu.uregex_setStackLimit(made.get(), kStackLimitBytes, &status);
    }
    // Covers a failed clone and a failed limit alike, so a matcher never runs without both limits.
    if (U_FAILURE(status)) made.reset();
    return made;
  });
  if (!matcher) {
    retire();
    return Run::limitReached;
  }
  UErrorCode status = U_ZERO_ERROR;
  // Setting the text resets the matcher, which restarts ICU's step count; the count then runs on
  // across the finds of this one text: the limit bounds the whole text.
  icu.uregex_setText(matcher.get(), text.data(), static_cast<std::int32_t>(text.size()), &status);
  while (U_SUCCESS(status) && icu.uregex_findNext(matcher.get(), &status)) {
    const std::int32_t start = icu.uregex_start(matcher.get(), 0, &status);
    const std::int32_t end = icu.uregex_end(matcher.get(), 0, &status);
    // A failed start or end leaves no usable range, so the match is not reported and the check
    // below retires the pattern.
    if (U_FAILURE(status)) break;
    onMatch(start, end);
  }
  if (U_FAILURE(status)) {
    // A matcher that stopped on an error is thrown away and not kept as a spare.
    matcher.discard();
    retire();
    return Run::limitReached;
  }
  // Static because ICU keeps a pointer to the text and does not copy it; the idle matcher may
  // outlive this call.
  static constexpr char16_t kNothing[] = u"";
  icu.uregex_setText(matcher.get(), kNothing, 0, &status);
  return Run::completed;
}

void VernaloPIICustomPattern::retire() const {
  bool expected = false;
  // Overlapping runs may fail together; only the one that turns false into true counts the
  // retirement.
  if (retired_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    countInvalidPIIPattern(telemetry_);
  }
}

}  // namespace vernalo
