#pragma once
// One custom personal-data expression from the collection service, compiled with ICU as written
// (ICU's own syntax: lookbehind, \p{…}, inline flags; no options) and run under ICU's match limits.
//
// The expressions are the service's, so one may backtrack without end on some text. Every run has
// ICU's time limit (counted in match steps, so the cut-off is the same on every machine and in
// every run, and it covers all the matches of one text together) and a bound on its backtracking
// stack. An expression that reaches either limit is retired: no text is scanned with it again, and
// the retirement is counted once as "screen_recording_degraded_total" {"reason":
// "pii_pattern_invalid"}, like an expression that never compiled.
//
// Threads: any; runs may overlap (each run has a matcher of its own, taken from the pattern's
// spares; the compiled pattern is only read, and the retired flag is an atomic).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recording/privacy/VernaloIcuSpares.hpp"

namespace vernalo {

class VernaloScreenRecordingTelemetry;

class VernaloPIICustomPattern {
 public:
  // ICU's time limit of one text's run, in its units of match steps (the whole limit is some tens
  // of milliseconds of a desktop core: a stall that happens at most once per pattern), and the
  // backtracking stack's bound in bytes.
  static constexpr std::int32_t kTimeLimitSteps = 100;
  static constexpr std::int32_t kStackLimitBytes = 1 << 20;

  enum class Run { completed, limitReached, retired };

  // Compiles `source`; none when ICU refuses it or does not load (its loader logs why).
  // `telemetry` counts a later retirement and must outlive the pattern.
  static std::unique_ptr<VernaloPIICustomPattern> compile(
      const std::string& source, VernaloScreenRecordingTelemetry& telemetry);

  VernaloPIICustomPattern(const VernaloPIICustomPattern&) = delete;
  VernaloPIICustomPattern& operator=(const VernaloPIICustomPattern&) = delete;

  const std::string& source() const { return source_; }
  bool retired() const { return retired_.load(std::memory_order_acquire); }

  // Calls `onMatch(start, end)` with the UTF-16 range of each match over the whole of `text`, in
  // order (empty matches included). `retired` without running when the pattern is retired;
  // `limitReached` when ICU stopped the run on a limit or any other error (the pattern is retired
  // then, and the matches reported so far are incomplete); `completed` otherwise.
  Run forEachMatch(const std::u16string& text,
                   const std::function<void(std::int32_t, std::int32_t)>& onMatch) const;

 private:
  using Compiled = VernaloIcuSpares<URegularExpression>::Owned;

  VernaloPIICustomPattern(std::string source, Compiled compiled,
                          VernaloScreenRecordingTelemetry& telemetry);

  // Sets the retired flag; counts the retirement when this call was the one that set it.
  void retire() const;

  std::string source_;
  // Only cloned, never run: each run has a clone of its own (clones share the compiled form).
  Compiled compiled_;
  VernaloScreenRecordingTelemetry& telemetry_;
  mutable std::atomic<bool> retired_{false};
  // Idle matchers with the limits set; a matcher is pointed at an empty text before it goes idle,
  // so none keeps a text that is gone.
  mutable VernaloIcuSpares<URegularExpression> matchers_;
};

// Counts one unusable custom pattern as "screen_recording_degraded_total" {"reason":
// "pii_pattern_invalid"}.
void countInvalidPIIPattern(VernaloScreenRecordingTelemetry& telemetry);

}  // namespace vernalo
