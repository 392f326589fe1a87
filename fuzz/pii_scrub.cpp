// Any pattern and any text through the personal-data rule set and scanner: the input's first line
// is a custom pattern, the rest the text (bytes as they come, UTF-8 or not). The rule set never
// fails; the scan never fails, keeps the text byte for byte when it finds nothing, and a pattern
// that stops on a match limit is counted once and never runs again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.hpp"
#include "recording/control/VernaloScreenRecordingTelemetry.hpp"
#include "recording/privacy/VernaloPIIRuleSet.hpp"
#include "recording/privacy/VernaloPIITextScanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vernalo;
  fuzzing::quietLog();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string pattern(input.substr(0, newline));
  const std::string_view text =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  VernaloScreenRecordingTelemetry telemetry;
  const VernaloPIIRuleSet rules({}, {pattern}, telemetry);
  const auto invalid = [&] {
    return telemetry.counter(VernaloScreenRecordingTelemetry::Metric::degraded,
                             {{"reason", "pii_pattern_invalid"}});
  };
  fuzzing::check(rules.compiled.size() + rules.rejectedPatterns.size() == 1,
                 "a pattern is compiled or rejected");
  fuzzing::check(invalid() == static_cast<std::int64_t>(rules.rejectedPatterns.size()),
                 "each rejected pattern is counted");

  const auto first = VernaloPIITextScanner::scrub(text, rules);
  if (first.matches.empty()) fuzzing::check(first.text == text, "nothing found keeps the text");
  if (first.sensitive) {
    fuzzing::check(rules.compiled[0]->retired(), "a limit retires the pattern");
    fuzzing::check(invalid() == 1, "a retirement is counted once");
    const auto second = VernaloPIITextScanner::scrub(text, rules);
    fuzzing::check(!second.sensitive, "a retired pattern never runs again");
    fuzzing::check(invalid() == 1, "a retirement is counted once");
  }
  return 0;
}
